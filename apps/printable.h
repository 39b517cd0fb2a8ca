/**
 * Text from a file (a word of a landmark line, an array name, a reader's message) as it may
 * stand in the mesh programs' one-line messages.
 */
#ifndef csrbf_apps_printable_h
#define csrbf_apps_printable_h

#include <cstddef>
#include <string>

namespace csrbf::apps
{

/**
 * `text` with every control character (bytes below 0x20, and 0x7f) written as \xNN, so that it
 * can neither end the line nor move the terminal's cursor. With `limit` > 0, a text longer than
 * `limit` bytes is cut to its first `limit` bytes (not inside a UTF-8 sequence) and "..." put
 * after it. Other bytes, UTF-8 included, stay as they are.
 */
std::string printable(const std::string& text, std::size_t limit = 0);

} // namespace csrbf::apps

#endif
