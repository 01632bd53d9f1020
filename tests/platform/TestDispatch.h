#pragma once
// Stand-in for the application's dispatch guard in the component tests: an escaping error is
// recorded instead of shown.
#include <string>
#include <vector>

std::vector<std::string>& DispatchedErrors();
