/*
 * Copies text byte by byte, writing control bytes as \xNN, and when it exceeds the limit cuts it
 * before a UTF-8 sequence's lead byte and appends an ellipsis.
 */
#include "printable.h"

#include <cstdio>

namespace csrbf::apps
{

//------------------------------------------------------------------------------
std::string printable(const std::string& text, std::size_t limit)
{
  std::size_t end = text.size();
  const bool cut = limit > 0 && end > limit;
  if (cut)
  {
    // Reading text[limit] is in range because end > limit; with a two-byte character at bytes 9-10
    // and limit 10, end backs to 9.
    end = limit;
    // Not inside a UTF-8 sequence: back to the byte that starts it.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    {
      --end;
    }
  }
  std::string out;
  out.reserve(end + (cut ? 3 : 0));
  for (std::size_t i = 0; i < end; ++i)
  {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f)
    {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
    else
    {
      out += static_cast<char>(c);
    }
  }
  if (cut)
  {
    out += "...";
  }
  return out;
}

} // namespace csrbf::apps
