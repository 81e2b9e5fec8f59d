// A failure that ends qgate-call: raised where it happens, reported once by
// its entry point after the terminal is back.
#pragma once

#include <string>

namespace qgate::call {

struct CallFailure {
    std::string message;
};

// A failure naming the system call and errno's text.
CallFailure systemFailure(const std::string& what);

}  // namespace qgate::call
