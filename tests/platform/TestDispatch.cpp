#include "TestDispatch.h"

#include "Application.h"

#include <exception>

std::vector<std::string>& DispatchedErrors() {
    static std::vector<std::string> errors;
    return errors;
}

void Dispatch(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        DispatchedErrors().push_back(e.what());
    } catch (...) {
        DispatchedErrors().push_back("?");
    }
}
