/*
 * Takes the words for an errno value from the standard library.
 */
#include "base/ErrorText.h"

#include <system_error>

std::string SystemErrorText(int error) {
    return std::system_category().message(error);
}
