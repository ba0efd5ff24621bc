/*
 * Escapes one output field, doubling backslashes so that a literal \t stays distinct from a tab.
 */
#include "core/ScriptOutput.h"

#include "base/TerminalText.h"

std::string EscapedField(const std::string& text) { return TerminalText(text, Backslash::Doubled); }
