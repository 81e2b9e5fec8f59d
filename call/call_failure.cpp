/*
 * Builds a CallFailure from errno, so errno must still be the failed call's.
 */
#include "call/call_failure.h"

#include <cerrno>
#include <cstring>

namespace qgate::call {

CallFailure systemFailure(const std::string& what) { return {what + ": " + std::strerror(errno)}; }

}  // namespace qgate::call
