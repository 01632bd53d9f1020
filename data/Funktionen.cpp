#include "Funktionen.h"

std::int32_t SpannePOP = 15;
std::int32_t SpanneINet = 1;
bool AudioAn = false;
std::string Audiodatei;
std::string Testserver;

std::int32_t MailSumme = 0;
bool MailVorhanden = false;

void FunktionenInitialisieren() {
    SpanneINet = 1;
    SpannePOP = 15;
    MailSumme = 0;
    MailVorhanden = false;
    Audiodatei.clear();
    AudioAn = false;
    Testserver.clear();
}
