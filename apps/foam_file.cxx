/*
 * Reads OpenFOAM mesh files, plain or gzipped, into flat arrays, and writes point values back out
 * as text or raw bytes. load_foam_file finds the file and inflates it when it ends in .gz. It then
 * parses the FoamFile header into format, class and label and scalar sizes, and records the body's
 * offset and line. Each list reader starts a Scanner at that offset and line, so load_foam_file
 * must succeed before any of them runs. Inside a reader every failure throws a Refusal with a
 * line, which guarded turns into a message naming the file; list_start and list_more give all
 * readers one grammar for sized, open, uniform and binary lists.
 */
#include "foam_file.h"

#include "printable.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <string_view>
#include <system_error>

#include <locale.h>
#include <sys/stat.h>

namespace csrbf::apps::foam
{

namespace
{

// Text from a file quoted in a message: at most this many bytes of it (printable.h).
constexpr std::size_t QuotedLimit = 40;

// Marks a range with no upper end: range_message then prints "below low" instead of an interval,
// and checked accepts any value from low upward.
constexpr std::int64_t NoLimit = std::numeric_limits<std::int64_t>::max();

// A refusal inside a reader, with the line it is on (0: none); caught where the reader returns.
struct Refusal
{
  long line;
  std::string what;
};

//------------------------------------------------------------------------------
bool is_space(char c)
{
  // The six ASCII white-space characters; of these only '\n' advances the line count in
  // Scanner::skip.
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

//------------------------------------------------------------------------------
bool is_punctuation(char c)
{
  // Each of these becomes a one-character punctuation token; Scanner::token adds '/' itself, since
  // '/' may also start a comment.
  return c == '(' || c == ')' || c == '{' || c == '}' || c == '[' || c == ']' || c == ';' ||
    c == ',';
}

//------------------------------------------------------------------------------
// The characters that end a number or a word.
bool is_delimiter(char c)
{
  return is_space(c) || is_punctuation(c) || c == '"' || c == '/';
}

//------------------------------------------------------------------------------
// The C locale, for strtold_l: a program's locale may write decimal commas.
locale_t c_locale()
{
  // Created on the first call and kept for the program's life; when newlocale fails it is null,
  // and read_number then falls back to std::strtold in the program's own locale.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

//------------------------------------------------------------------------------
// The characters OpenFOAM reads a number from.
bool is_number_character(char c)
{
  // read_number refuses any text holding another character before parsing it, so "inf", "nan" and
  // hexadecimal numbers are not numbers here.
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

/// A token of a dictionary: punctuation (one character), a string (without its quotes), or a
/// word or number (as written).
struct Token
{
  // end means nothing is left after white space and comments; its text is then empty.
  enum Kind
  {
    end,
    punctuation,
    string,
    word
  };
  Kind kind = end;
  // For a string, the bytes between the quotes, with each escaping backslash dropped and the
  // character after it kept.
  std::string text;
  // Line where the token begins; for a string spanning lines, the line of its opening quote.
  long line = 0;

  // Only punctuation tokens are tested, and these always hold exactly one character, so text[0]
  // exists.
  bool is(char c) const { return this->kind == punctuation && this->text[0] == c; }
};

/**
 * A cursor over a file's bytes [p, end) that knows its line. Every reading function skips white
 * space and comments first, and throws a Refusal naming the line when what it finds is not what
 * it reads.
 */
class Scanner
{
public:
  // offset and line say where reading starts, such as the body offset and line that read_header
  // records; bytes must outlive the scanner, which keeps only pointers into it.
  Scanner(const std::string& bytes, std::size_t offset, long line)
    : begin(bytes.data())
    , p(bytes.data() + offset)
    , end(bytes.data() + bytes.size())
    , line(line)
  {
  }

  const char* begin;
  const char* p;
  const char* end;
  // Current 1-based line, kept in step with p: each consumed '\n' adds one, including those inside
  // comments, strings and raw values.
  long line;

  [[noreturn]] void refuse(const std::string& what) const { throw Refusal{ this->line, what }; }

  //------------------------------------------------------------------------------
  // Skips white space and comments.
  void skip()
  {
    while (this->p < this->end)
    {
      const char c = *this->p;
      if (c == '\n')
      {
        ++this->line;
        ++this->p;
      }
      else if (is_space(c))
      {
        ++this->p;
      }
      else if (c == '/' && this->p + 1 < this->end && this->p[1] == '/')
      {
        // A line comment runs up to its '\n', which is left for the next pass of the loop so that
        // the line count grows there.
        const void* eol = std::memchr(this->p, '\n', static_cast<std::size_t>(this->end - this->p));
        this->p = eol ? static_cast<const char*>(eol) : this->end;
      }
      else if (c == '/' && this->p + 1 < this->end && this->p[1] == '*')
      {
        // Kept so that an unclosed comment is reported on the line where it opens, not at the end
        // of the file.
        const long first = this->line;
        const char* q = this->p + 2;
        while (q + 1 < this->end && !(q[0] == '*' && q[1] == '/'))
        {
          this->line += *q == '\n';
          ++q;
        }
        if (q + 1 >= this->end)
        {
          throw Refusal{ first, "comment not closed ('/*' without '*/')" };
        }
        this->p = q + 2;
      }
      else
      {
        return;
      }
    }
  }

  //------------------------------------------------------------------------------
  bool at_end()
  {
    this->skip();
    return this->p == this->end;
  }

  //------------------------------------------------------------------------------
  // The next character (after white space and comments) is `c`.
  bool next_is(char c)
  {
    this->skip();
    return this->p < this->end && *this->p == c;
  }

  //------------------------------------------------------------------------------
  // What stands here, for a message: "'text'" or "the end of the file".
  std::string found()
  {
    this->skip();
    if (this->p == this->end)
    {
      return "the end of the file";
    }
    const char* q = this->p + 1;
    if (!is_punctuation(*this->p))
    {
      // A word or number is quoted up to its delimiter, at most 24 bytes, and then cut by
      // printable to QuotedLimit; punctuation is quoted as its one character.
      while (q < this->end && !is_delimiter(*q) && q - this->p < 24)
      {
        ++q;
      }
    }
    return "'" + printable(std::string(this->p, q), QuotedLimit) + "'";
  }

  //------------------------------------------------------------------------------
  [[noreturn]] void expected(const std::string& what)
  {
    // Never returns; the message shows what the reader wanted and what stands at the cursor, for
    // example "expected ')', found 'foo'".
    this->refuse("expected " + what + ", found " + this->found());
  }

  //------------------------------------------------------------------------------
  void expect(char c)
  {
    if (!this->next_is(c))
    {
      this->expected(std::string("'") + c + "'");
    }
    // next_is has already skipped white space and comments, so this consumes just the character c.
    ++this->p;
  }

  //------------------------------------------------------------------------------
  std::int64_t label()
  {
    this->skip();
    // The common case first: up to 18 digits cannot overflow.
    const char* d = this->p;
    std::int64_t value = 0;
    // Eighteen digits stay below 10^18, well inside std::int64_t, so value cannot overflow here;
    // for "123 " the loop stops at the space and 123 is returned without from_chars.
    while (d < this->end && d - this->p < 18 && *d >= '0' && *d <= '9')
    {
      value = 10 * value + (*d++ - '0');
    }
    // The fast path needs at least one digit followed by a delimiter or the end; a sign, a 19th
    // digit or a letter falls through to from_chars.
    if (d > this->p && (d == this->end || is_delimiter(*d)))
    {
      this->p = d;
      return value;
    }
    const auto [q, ec] = std::from_chars(this->p, this->end, value);
    if (ec == std::errc::result_out_of_range)
    {
      this->refuse("label " + this->found() + " out of range");
    }
    // from_chars stops at the first non-digit, so "12abc" parses 12 with q at 'a'; the delimiter
    // test turns that into an "expected a label" refusal.
    if (ec != std::errc() || (q < this->end && !is_delimiter(*q)))
    {
      this->expected("a label");
    }
    this->p = q;
    return value;
  }

  //------------------------------------------------------------------------------
  double scalar()
  {
    this->skip();
    const char* q = this->p;
    // The number's text is everything up to the next delimiter, so "1.5)" gives "1.5" and leaves
    // the ')' for the caller.
    while (q < this->end && !is_delimiter(*q))
    {
      ++q;
    }
    double value = 0;
    switch (read_number(this->p, q, value))
    {
      case NumberText::number:
        break;
      // refuse and expected never return, so neither of these cases falls through to the next.
      case NumberText::out_of_range:
        this->refuse("number " + this->found() + " beyond 1e300 (OpenFOAM reads none)");
      case NumberText::not_a_number:
        this->expected("a number");
    }
    this->p = q;
    return value;
  }

  //------------------------------------------------------------------------------
  // `bytes` raw bytes into `out` (a binary list's values, just after its '(').
  void raw(void* out, std::size_t bytes)
  {
    // No bounds check here: raw values are read only after list_start has checked that size times
    // least_bytes fits in what is left.
    std::memcpy(out, this->p, bytes);
    // Raw bytes may hold '\n' by chance; counting them keeps later line numbers equal to the
    // file's own lines.
    this->line += static_cast<long>(std::count(this->p, this->p + bytes, '\n'));
    this->p += bytes;
  }

  std::size_t left() const { return static_cast<std::size_t>(this->end - this->p); }
  std::size_t offset() const { return static_cast<std::size_t>(this->p - this->begin); }

  //------------------------------------------------------------------------------
  // The next token of a dictionary. A word may hold balanced parentheses ("div(phi,U)"), as
  // OpenFOAM reads it; a word or number ends at white space, at punctuation, at '"' and at '/'.
  Token token()
  {
    this->skip();
    Token t;
    t.line = this->line;
    if (this->p == this->end)
    {
      return t;
    }
    const char c = *this->p;
    // Comments have been consumed by skip, so a '/' reaching here stands alone as punctuation.
    if (is_punctuation(c) || c == '/')
    {
      t.kind = Token::punctuation;
      t.text.assign(1, c);
      ++this->p;
      return t;
    }
    if (c == '"')
    {
      t.kind = Token::string;
      const long first = this->line;
      ++this->p;
      while (this->p < this->end && *this->p != '"')
      {
        // A backslash escapes the next character, so \" keeps a quote inside the string; a
        // backslash as the file's last byte is kept as text, and the string then counts as
        // unclosed.
        if (*this->p == '\\' && this->p + 1 < this->end)
        {
          ++this->p;
        }
        // Counts newlines inside the string, escaped ones included.
        this->line += *this->p == '\n';
        t.text += *this->p++;
      }
      if (this->p == this->end)
      {
        throw Refusal{ first, "string not closed (a '\"' without its end)" };
      }
      ++this->p;
      return t;
    }
    t.kind = Token::word;
    // A token that starts like a number does not take in parentheses, so "3(0 1 2)" splits into
    // "3" and '(' while "grad(U)" stays one word.
    const bool number =
      std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.';
    int depth = 0;
    const char* q = this->p;
    while (q < this->end)
    {
      const char d = *q;
      if (!number && d == '(')
      {
        ++depth;
      }
      else if (!number && d == ')' && depth > 0)
      {
        --depth;
      }
      else if (is_delimiter(d))
      {
        // A ')' at depth 0 is not counted above and ends the word here, so "wall)" yields "wall"
        // and leaves the ')'; a ',' ends a word even inside parentheses.
        break;
      }
      ++q;
    }
    t.text.assign(this->p, q);
    this->p = q;
    return t;
  }
};

//------------------------------------------------------------------------------
std::string with_line(const FoamFile& file, long line, const std::string& what)
{
  return line > 0 ? file.name + ": line " + std::to_string(line) + ": " + what
                  : file.name + ": " + what;
}

//------------------------------------------------------------------------------
// `reader` run on `file`, a Refusal or a failed allocation turned into `error`.
template<class Reader>
bool guarded(const FoamFile& file, std::string& error, Reader reader)
{
  // Only Refusal and the two allocation errors are caught; any other exception passes to the
  // caller. error is written only when false is returned.
  try
  {
    reader();
    return true;
  }
  catch (const Refusal& refusal)
  {
    error = with_line(file, refusal.line, refusal.what);
  }
  catch (const std::bad_alloc&)
  {
    error = file.name + ": not enough memory to read it";
  }
  catch (const std::length_error&)
  {
    error = file.name + ": not enough memory to read it";
  }
  return false;
}

//------------------------------------------------------------------------------
std::string range_message(const char* what, std::int64_t value, std::int64_t low, std::int64_t high)
{
  std::string message = std::string(what) + " " + std::to_string(value);
  // For example ("face offset", -1, 0, NoLimit) gives "face offset -1 below 0", and ("point
  // label", 9, 0, 8) gives "point label 9 out of range [0, 8)".
  if (high == NoLimit)
  {
    return message + " below " + std::to_string(low);
  }
  return message + " out of range [" + std::to_string(low) + ", " + std::to_string(high) + ")";
}

/**
 * The start of a list: its size when it gives one, and its form. Consumed through its '(' (or
 * '{' for a uniform list, or nothing more for an empty binary list). A size is checked against
 * what is left of the file: each value takes at least `least_bytes` there. A uniform list's one
 * value may stand for at most as many as the file has bytes left, or as the list is `expected`
 * to hold (its size where the mesh says it, 0 else): "6{0}", the owners of one cell, is short.
 */
struct ListStart
{
  enum Form
  {
    sized,   // N ( ... )
    open,    // ( ... ), the size not given
    uniform, // N{value}
    raw,     // binary: N ( raw values ), or N alone when N is 0
  };
  Form form = sized;
  std::int64_t size = 0;
  long line = 0;
  // Lets read_point_list mark where the values' text begins within the file's bytes.
  std::size_t open_offset = 0; // of the '(' or '{' (raw: of the first value)
};

//------------------------------------------------------------------------------
ListStart list_start(Scanner& s,
  bool binary,
  std::size_t least_bytes,
  const char* what,
  std::int64_t expected = 0)
{
  ListStart start;
  s.skip();
  start.line = s.line;
  // An open list has no size to check against the file, and a binary list must give one, so a '('
  // first is refused in a binary file.
  if (s.next_is('('))
  {
    if (binary)
    {
      s.expected(std::string("the size of the list of ") + what);
    }
    start.form = ListStart::open;
    start.open_offset = s.offset();
    ++s.p;
    return start;
  }
  // A sign is refused as well: a list's size must start with a digit.
  if (s.p == s.end || !std::isdigit(static_cast<unsigned char>(*s.p)))
  {
    s.expected(std::string("a list of ") + what);
  }
  start.size = s.label(); // start.line is its line
  // Bytes left after the size, counted before the brace or parenthesis is consumed.
  const std::size_t left = s.left();
  if (s.next_is('{'))
  {
    // With 5 bytes left and expected 6, uniform sizes up to 6 pass and 10 is refused; a size of 0
    // always passes.
    if (static_cast<std::uint64_t>(start.size) > std::max<std::uint64_t>(left, expected))
    {
      throw Refusal{ start.line,
        "uniform list of " + std::to_string(start.size) + " " + what + " is longer than the file" };
    }
    start.form = ListStart::uniform;
    start.open_offset = s.offset();
    ++s.p;
    return start;
  }
  if (binary)
  {
    start.form = ListStart::raw;
    // An empty binary list may be written "0" alone or "0()"; both leave size 0 and open_offset
    // just after them.
    if (start.size == 0)
    {
      if (s.next_is('('))
      {
        ++s.p;
        s.expect(')');
      }
      start.open_offset = s.offset();
      return start;
    }
    s.expect('(');
    start.open_offset = s.offset();
    // Raw values take exactly least_bytes each: 5 labels of 4 bytes with 19 bytes left gives 19 /
    // 4 = 4, so the list is refused before any memory is reserved for it.
    if (static_cast<std::uint64_t>(start.size) > s.left() / least_bytes)
    {
      s.refuse("binary list of " + std::to_string(start.size) + " " + what +
        " cut short: " + std::to_string(start.size) + " x " + std::to_string(least_bytes) +
        " bytes announced, " + std::to_string(s.left()) + " left in the file");
    }
    return start;
  }
  // Text values take at least least_bytes each, but the last may meet the ')' without a separator,
  // hence one more: with 10 bytes left and 2 bytes a label, up to 6 labels pass.
  if (static_cast<std::uint64_t>(start.size) > left / least_bytes + 1)
  {
    throw Refusal{ start.line,
      "list of " + std::to_string(start.size) + " " + what + " is longer than the file" };
  }
  if (!s.next_is('('))
  {
    s.expected(std::string("'(' to open the list of ") + what);
  }
  start.open_offset = s.offset();
  ++s.p;
  return start;
}

//------------------------------------------------------------------------------
// True while a text list started by `start` has a value at `index`; consumes its ')' after the
// last one.
bool list_more(Scanner& s, const ListStart& start, std::int64_t index, const char* what)
{
  // A sized list checks before each value that neither the file's end nor an early ')' comes
  // first, and after the last value that ')' follows; uniform and raw lists are not read through
  // here.
  if (start.form == ListStart::sized)
  {
    if (index < start.size)
    {
      s.skip();
      if (s.p == s.end)
      {
        s.refuse("the file ends inside the list of " + std::string(what) + " (" +
          std::to_string(index) + " of " + std::to_string(start.size) + " read)");
      }
      if (*s.p == ')')
      {
        s.refuse("the list of " + std::string(what) + " ends after " + std::to_string(index) +
          " of " + std::to_string(start.size));
      }
      return true;
    }
    if (!s.next_is(')'))
    {
      s.expected("')' after " + std::to_string(start.size) + " " + what);
    }
    ++s.p;
    return false;
  }
  // open
  if (s.at_end())
  {
    s.refuse("the file ends inside the list of " + std::string(what));
  }
  // An open list ends only at its ')', however many values came before it.
  if (*s.p == ')')
  {
    ++s.p;
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
std::int64_t checked(Scanner& s,
  std::int64_t value,
  std::int64_t low,
  std::int64_t high,
  const char* what)
{
  // The range is half-open, [low, high): a point label must be below the number of points.
  if (value < low || value >= high)
  {
    s.refuse(range_message(what, value, low, high));
  }
  return value;
}

//------------------------------------------------------------------------------
// A raw label of `bytes` (4 or 8) little-endian bytes.
std::int64_t raw_label(Scanner& s, int bytes)
{
  // The bytes are copied as they stand into a native integer, so the file's byte order must match
  // the machine's; read_header refuses files marked MSB. Any size other than 4 reads 8 bytes.
  if (bytes == 4)
  {
    std::int32_t v;
    s.raw(&v, 4);
    return v;
  }
  std::int64_t v;
  s.raw(&v, 8);
  return v;
}

//------------------------------------------------------------------------------
double raw_scalar(Scanner& s, int bytes)
{
  // Four bytes read a float that is widened to double; any other size reads a double, in the
  // machine's byte order.
  if (bytes == 4)
  {
    float v;
    s.raw(&v, 4);
    return v;
  }
  double v;
  s.raw(&v, 8);
  return v;
}

//------------------------------------------------------------------------------
// Room in `out` for `more` values, growing it at least twofold when it grows (lists of faces
// append one short list after another).
void make_room(std::vector<std::int64_t>& out, std::size_t more)
{
  if (out.capacity() - out.size() < more)
  {
    // Reserving just what is needed would reallocate for every face; doubling keeps many short
    // appends linear. Example: size 8, capacity 8 and more 3 reserve max(11, 16) = 16.
    out.reserve(std::max(out.size() + more, 2 * out.capacity()));
  }
}

//------------------------------------------------------------------------------
// A list of labels at the scanner, appended to `out`, each in [low, high). Labels in text take
// at least 2 bytes each ("0 "), raw ones their size.
void label_list(Scanner& s,
  const FoamFile& file,
  std::int64_t low,
  std::int64_t high,
  const char* what,
  std::vector<std::int64_t>& out,
  std::int64_t expected = 0)
{
  // In a binary file each raw label takes label_bytes; in text a label takes at least two bytes, a
  // digit and a separator.
  const ListStart start =
    list_start(s, file.binary, file.binary ? file.label_bytes : 2, "labels", expected);
  switch (start.form)
  {
    case ListStart::raw:
    {
      // Raw values have no lines of their own, so a value out of range is reported on the line
      // where the raw bytes begin.
      const long line = s.line;
      make_room(out, static_cast<std::size_t>(start.size));
      for (std::int64_t i = 0; i < start.size; ++i)
      {
        const std::int64_t v = raw_label(s, file.label_bytes);
        if (v < low || v >= high)
        {
          throw Refusal{ line,
            range_message(what, v, low, high) + " (value " + std::to_string(i) +
              " of the binary list)" };
        }
        out.push_back(v);
      }
      // A non-empty raw list is closed by its ')'; for an empty one list_start has already
      // consumed everything.
      if (start.size > 0)
      {
        s.expect(')');
      }
      return;
    }
    case ListStart::uniform:
    {
      const std::int64_t v = checked(s, s.label(), low, high, what);
      s.expect('}');
      // The one value is checked once and copied start.size times, a count list_start has already
      // bounded.
      out.insert(out.end(), static_cast<std::size_t>(start.size), v);
      return;
    }
    case ListStart::sized:
      make_room(out, static_cast<std::size_t>(start.size));
      break;
    case ListStart::open:
      break;
  }
  // Each text value is range-checked as it is read, so on a refusal out keeps the values read
  // before it.
  for (std::int64_t i = 0; list_more(s, start, i, "labels"); ++i)
  {
    out.push_back(checked(s, s.label(), low, high, what));
  }
}

//------------------------------------------------------------------------------
void point_value(Scanner& s, double* xyz)
{
  s.expect('(');
  xyz[0] = s.scalar();
  xyz[1] = s.scalar();
  xyz[2] = s.scalar();
  s.expect(')');
}

//------------------------------------------------------------------------------
void nothing_after(Scanner& s, const char* what)
{
  // Only white space and comments may follow the list; anything else is named in the refusal.
  if (!s.at_end())
  {
    s.refuse(std::string("unexpected ") + s.found() + " after the list of " + what);
  }
}

//------------------------------------------------------------------------------
// Reads the FoamFile header of `file`: its format, class and arch.
void read_header(FoamFile& file)
{
  Scanner s(file.bytes, 0, 1);
  s.skip();
  // The offset and line after leading white space and comments, the body's start when there is no
  // header.
  const std::size_t before = s.offset();
  const long before_line = s.line;
  const Token first = s.token();
  if (first.kind != Token::word || first.text != "FoamFile")
  {
    file.body = before; // no header: ASCII, 32-bit labels, 64-bit scalars
    file.body_line = before_line;
    return;
  }
  s.expect('{');
  std::string format = "ascii";
  std::string arch;
  long format_line = first.line;
  long arch_line = first.line;
  for (;;)
  {
    const Token key = s.token();
    if (key.is('}'))
    {
      break;
    }
    if (key.kind != Token::word && key.kind != Token::string)
    {
      throw Refusal{ key.line,
        key.kind == Token::end ? std::string("the file ends inside its FoamFile header")
                               : "expected a keyword in the FoamFile header, found '" +
            printable(key.text, QuotedLimit) + "'" };
    }
    // A value is every token up to the ';' at depth 0; brackets raise the depth, so a ';' or '}'
    // inside them does not end it.
    std::vector<Token> values;
    int depth = 0;
    for (;;)
    {
      Token t = s.token();
      if (t.kind == Token::end)
      {
        throw Refusal{ key.line, "the file ends inside its FoamFile header" };
      }
      if (depth == 0 && (t.is(';') || t.is('}')))
      {
        if (t.is('}'))
        {
          throw Refusal{ t.line,
            "expected ';' after the header's " + printable(key.text, QuotedLimit) };
        }
        break;
      }
      depth += t.is('(') || t.is('{') || t.is('[');
      depth -= t.is(')') || t.is('}') || t.is(']');
      values.push_back(std::move(t));
    }
    // Only one-token values are used; format, class or arch given as several tokens, and every
    // other key, are read over and ignored.
    if (values.size() == 1 && values[0].kind != Token::punctuation)
    {
      if (key.text == "format")
      {
        format = values[0].text;
        format_line = values[0].line;
      }
      else if (key.text == "class")
      {
        file.class_name = values[0].text;
      }
      else if (key.text == "arch")
      {
        arch = values[0].text;
        arch_line = values[0].line;
      }
    }
  }
  // The body starts just after the header's closing '}'.
  file.body = s.offset();
  file.body_line = s.line;
  // An ascii file ignores arch, so label_bytes and scalar_bytes keep their defaults.
  if (format == "ascii")
  {
    file.binary = false;
    return;
  }
  if (format != "binary")
  {
    throw Refusal{ format_line,
      "format '" + printable(format, QuotedLimit) + "' is neither ascii nor binary" };
  }
  file.binary = true;
  // arch "LSB;label=32;scalar=64"
  std::string_view rest = arch;
  // The arch splits at ';'. Parts other than MSB, label= and scalar= (LSB, say) are ignored, and a
  // later label= or scalar= overrides an earlier one: "LSB;label=64;scalar=32" gives 8-byte labels
  // and 4-byte scalars.
  while (!rest.empty())
  {
    const std::size_t semicolon = rest.find(';');
    const std::string_view part = rest.substr(0, semicolon);
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    const std::string quoted = "arch \"" + printable(arch, QuotedLimit) + "\"";
    if (part == "MSB")
    {
      throw Refusal{ arch_line, quoted + ": big-endian binary files are not read" };
    }
    for (const char* key : { "label=", "scalar=" })
    {
      const std::size_t length = std::strlen(key);
      if (part.substr(0, length) != key)
      {
        continue;
      }
      const std::string_view bits = part.substr(length);
      const bool label = key[0] == 'l';
      // Only 32 and 64 bits are accepted; "label=16" is refused.
      if (bits == "32" || bits == "64")
      {
        (label ? file.label_bytes : file.scalar_bytes) = bits == "32" ? 4 : 8;
      }
      else
      {
        throw Refusal{ arch_line,
          quoted + ": " + (label ? "labels" : "scalars") + " of " +
            printable(std::string(bits), QuotedLimit) + " bits are not read (32 or 64)" };
      }
    }
  }
}

//------------------------------------------------------------------------------
bool read_file_bytes(const std::string& path, std::string& bytes, std::string& error)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
  {
    error = std::strerror(errno);
    return false;
  }
  // The size comes from seeking to the end; tellg gives -1 when that fails.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0)
  {
    error = "cannot read it";
    return false;
  }
  in.seekg(0);
  // For a huge file resize can throw bad_alloc or length_error; load_foam_file catches both.
  bytes.resize(static_cast<std::size_t>(size));
  if (size > 0 && !in.read(bytes.data(), size))
  {
    error = "cannot read it";
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
// The gzip stream `in` inflated into `out` (every member, one after the other).
bool gunzip(const std::string& in, std::string& out, std::string& error)
{
  z_stream z{};
  // 15 + 16 makes inflate accept only the gzip format, with the largest window.
  if (inflateInit2(&z, 15 + 16) != Z_OK)
  {
    error = "zlib cannot start";
    return false;
  }
  const auto* next = reinterpret_cast<const Bytef*>(in.data());
  std::size_t in_left = in.size();
  std::size_t done = 0;
  // Starts at four times the input, at least 64 KiB, and doubles whenever it fills.
  out.resize(std::max<std::size_t>(in.size() * 4, 1 << 16));
  int status = Z_OK;
  for (;;)
  {
    // avail_in and avail_out are uInt, so input and output are handed over in pieces of at most 1
    // GiB.
    if (z.avail_in == 0 && in_left > 0)
    {
      z.next_in = const_cast<Bytef*>(next);
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
      next += z.avail_in;
      in_left -= z.avail_in;
    }
    if (done == out.size())
    {
      out.resize(out.size() * 2);
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data() + done);
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - done, 1u << 30));
    const uInt before = z.avail_out;
    status = inflate(&z, Z_NO_FLUSH);
    // done grows by the bytes inflate wrote in this pass.
    done += before - z.avail_out;
    if (status == Z_STREAM_END)
    {
      // A stream end with input left means another gzip member follows; inflateReset starts it
      // with the same settings while done keeps its place in out.
      if (z.avail_in == 0 && in_left == 0)
      {
        break;
      }
      inflateReset(&z); // another member follows
      continue;
    }
    // Z_BUF_ERROR with all input consumed, though output room was given, means the data ends
    // before the stream does; an empty input also ends here.
    if (status == Z_BUF_ERROR && z.avail_in == 0 && in_left == 0)
    {
      error = "gzip stream cut short";
      break;
    }
    if (status != Z_OK && status != Z_BUF_ERROR)
    {
      error = std::string("damaged gzip stream") + (z.msg ? std::string(" (") + z.msg + ")" : "");
      break;
    }
  }
  inflateEnd(&z);
  out.resize(done);
  out.shrink_to_fit();
  // True only when the last member ended; on failure out still holds whatever was inflated.
  return status == Z_STREAM_END;
}

} // namespace

//------------------------------------------------------------------------------
bool find_foam_file(const std::string& case_dir,
  const std::string& relative,
  std::string& path,
  bool& gzipped)
{
  // stat follows symbolic links, and only a regular file counts; the plain name is tried first, so
  // it wins when both files exist.
  struct stat info;
  const std::string plain = case_dir + "/" + relative;
  if (stat(plain.c_str(), &info) == 0 && S_ISREG(info.st_mode))
  {
    path = plain;
    gzipped = false;
    return true;
  }
  const std::string compressed = plain + ".gz";
  if (stat(compressed.c_str(), &info) == 0 && S_ISREG(info.st_mode))
  {
    path = compressed;
    gzipped = true;
    return true;
  }
  return false;
}

//------------------------------------------------------------------------------
bool load_foam_file(const std::string& case_dir,
  const std::string& relative,
  FoamFile& file,
  std::string& error)
{
  // Reset first, so a failed load keeps no bytes or header values from an earlier file.
  file = FoamFile();
  if (!find_foam_file(case_dir, relative, file.path, file.gzipped))
  {
    error = relative + ": missing (neither " + relative + " nor " + relative + ".gz is there)";
    return false;
  }
  // The relative path, with .gz when compressed; every message about this file starts with it.
  file.name = relative + (file.gzipped ? ".gz" : "");
  std::string why;
  try
  {
    if (file.gzipped)
    {
      std::string compressed;
      // The compressed bytes are freed when this block ends; only the inflated bytes stay in
      // file.bytes.
      if (!read_file_bytes(file.path, compressed, why) || !gunzip(compressed, file.bytes, why))
      {
        error = file.name + ": " + why;
        return false;
      }
    }
    else if (!read_file_bytes(file.path, file.bytes, why))
    {
      error = file.name + ": " + why;
      return false;
    }
  }
  catch (const std::bad_alloc&)
  {
    error = file.name + ": not enough memory to read it";
    return false;
  }
  catch (const std::length_error&)
  {
    error = file.name + ": not enough memory to read it";
    return false;
  }
  // Header refusals are reported like reader ones; on success file.body and file.body_line are
  // where every list reader starts.
  return guarded(file, error, [&]() { read_header(file); });
}

//------------------------------------------------------------------------------
bool read_label_list(const FoamFile& file,
  std::int64_t low,
  std::int64_t high,
  const char* what,
  std::int64_t expected,
  std::vector<std::int64_t>& labels,
  std::string& error)
{
  // Cleared first; on failure labels keeps the values read before the refusal.
  labels.clear();
  return guarded(file,
    error,
    [&]()
    {
      Scanner s(file.bytes, file.body, file.body_line);
      label_list(s, file, low, high, what, labels, expected);
      nothing_after(s, "labels");
    });
}

//------------------------------------------------------------------------------
bool read_point_list(const FoamFile& file,
  std::vector<double>& xyz,
  ValueSpan& span,
  std::string& error)
{
  xyz.clear();
  return guarded(file,
    error,
    [&]()
    {
      Scanner s(file.bytes, file.body, file.body_line);
      // "(0 0 0)" takes 7 bytes, and a separator.
      const ListStart start =
        list_start(s, file.binary, file.binary ? 3 * file.scalar_bytes : 8, "points");
      span.uniform = start.form == ListStart::uniform;
      // span covers the values' text: from after the '(' for a text list, from the first raw value
      // for a binary one, and from the '{' for a uniform one.
      span.begin = start.open_offset + (start.form == ListStart::raw || span.uniform ? 0 : 1);
      std::int64_t count = start.size;
      switch (start.form)
      {
        case ListStart::raw:
        {
          // The size was checked against the bytes left, so the raw reads stay within the file.
          xyz.resize(3 * static_cast<std::size_t>(start.size));
          for (double& x : xyz)
          {
            x = raw_scalar(s, file.scalar_bytes);
          }
          span.end = s.offset();
          if (start.size > 0)
          {
            s.expect(')');
          }
          break;
        }
        case ListStart::uniform:
        {
          double value[3];
          point_value(s, value);
          s.expect('}');
          // For a uniform list span.end falls after the '}', so the span holds both braces and the
          // one point.
          span.end = s.offset();
          xyz.resize(3 * static_cast<std::size_t>(start.size));
          for (std::size_t i = 0; i < xyz.size(); ++i)
          {
            xyz[i] = value[i % 3];
          }
          break;
        }
        case ListStart::sized:
        case ListStart::open:
        {
          if (start.form == ListStart::sized)
          {
            xyz.reserve(3 * static_cast<std::size_t>(start.size));
          }
          count = 0;
          for (;; ++count)
          {
            s.skip();
            // Taken before list_more consumes the closing ')', so after the loop span.end is that
            // ')' offset.
            span.end = s.offset();
            if (!list_more(s, start, count, "points"))
            {
              break;
            }
            double value[3];
            point_value(s, value);
            xyz.insert(xyz.end(), value, value + 3);
          }
          break;
        }
      }
      // Checked for every form, uniform and binary included, since raw values may hold infinities
      // or NaNs; the refusal names the point's index and the list's first line.
      for (std::size_t i = 0; i < xyz.size(); ++i)
      {
        if (!std::isfinite(xyz[i]))
        {
          throw Refusal{ start.line, "point " + std::to_string(i / 3) + " is not finite" };
        }
      }
      nothing_after(s, "points");
    });
}

//------------------------------------------------------------------------------
bool read_face_list(const FoamFile& file,
  std::int64_t points,
  std::vector<std::int64_t>& offsets,
  std::vector<std::int64_t>& labels,
  std::string& error)
{
  offsets.clear();
  labels.clear();
  return guarded(file,
    error,
    [&]()
    {
      Scanner s(file.bytes, file.body, file.body_line);
      if (file.class_name == "faceCompactList")
      {
        // The comma expression skips to the list first, so the line is where this list begins, not
        // where the previous one ended.
        const long offsets_line = (s.skip(), s.line);
        // A faceCompactList is two lists: offsets into the labels, then every face's point labels
        // in a row.
        label_list(s, file, 0, NoLimit, "face offset", offsets);
        const long labels_line = (s.skip(), s.line);
        label_list(s, file, 0, points, "point label", labels);
        nothing_after(s, "faces");
        // With no offsets only an empty labels list is accepted, and offsets gets its single 0, so
        // offsets always has one entry more than there are faces.
        if (offsets.empty())
        {
          if (!labels.empty())
          {
            throw Refusal{ labels_line,
              std::to_string(labels.size()) + " point labels for no faces" };
          }
          offsets.push_back(0);
          return;
        }
        if (offsets.front() != 0)
        {
          throw Refusal{ offsets_line,
            "the first face offset is " + std::to_string(offsets.front()) + ", not 0" };
        }
        for (std::size_t f = 0; f + 1 < offsets.size(); ++f)
        {
          // Each face needs at least three points, which also makes the offsets rise strictly.
          // Example: offsets 0 4 7 give faces of 4 and 3 points.
          if (offsets[f + 1] - offsets[f] < 3)
          {
            throw Refusal{ offsets_line,
              "face " + std::to_string(f) + " has " + std::to_string(offsets[f + 1] - offsets[f]) +
                " points (offsets " + std::to_string(offsets[f]) + " and " +
                std::to_string(offsets[f + 1]) + ")" };
          }
        }
        // The last offset must equal the count of labels, so each label belongs to exactly one
        // face: offsets 0 4 7 need 7 labels.
        if (static_cast<std::uint64_t>(offsets.back()) != labels.size())
        {
          throw Refusal{ labels_line,
            "the faces' offsets end at " + std::to_string(offsets.back()) +
              ", but the list holds " + std::to_string(labels.size()) + " point labels" };
        }
        return;
      }
      // faceList: a list of label lists ("3(a b c)" takes 8 bytes, and a separator)
      const ListStart start = list_start(s, false, 9, "faces");
      // The outer list is read as text even in a binary file, while each face's labels follow the
      // file's format; a uniform outer list is refused.
      if (start.form == ListStart::uniform)
      {
        s.refuse("a uniform list of faces (every face the same)");
      }
      if (start.form == ListStart::sized)
      {
        offsets.reserve(static_cast<std::size_t>(start.size) + 1);
        labels.reserve(3 * static_cast<std::size_t>(start.size));
      }
      // offsets[f] is where face f's labels begin in labels, and the last entry is labels.size().
      offsets.push_back(0);
      for (std::int64_t f = 0; list_more(s, start, f, "faces"); ++f)
      {
        s.skip();
        const long line = s.line;
        // Passing points as expected lets a uniform face such as "3{0}" pass the size check even
        // when few bytes are left.
        label_list(s, file, 0, points, "point label", labels, points);
        // The face's size is how many labels this call appended.
        const std::int64_t size = static_cast<std::int64_t>(labels.size()) - offsets.back();
        if (size < 3)
        {
          throw Refusal{ line,
            "face " + std::to_string(f) + " has " + std::to_string(size) + " points" };
        }
        offsets.push_back(static_cast<std::int64_t>(labels.size()));
      }
      nothing_after(s, "faces");
    });
}

//------------------------------------------------------------------------------
bool read_patch_list(const FoamFile& file, std::vector<PatchEntry>& patches, std::string& error)
{
  patches.clear();
  return guarded(file,
    error,
    [&]()
    {
      Scanner s(file.bytes, file.body, file.body_line);
      // A patch takes at least four bytes; the list is text even when the file is binary.
      const ListStart start = list_start(s, false, 4, "patches");
      if (start.form == ListStart::uniform)
      {
        s.refuse("a uniform list of patches");
      }
      for (std::int64_t i = 0; list_more(s, start, i, "patches"); ++i)
      {
        PatchEntry patch;
        const Token name = s.token();
        if (name.kind != Token::word && name.kind != Token::string)
        {
          throw Refusal{ name.line,
            "expected a patch name, found '" + printable(name.text, QuotedLimit) + "'" };
        }
        patch.name = name.text;
        patch.line = name.line;
        const std::string quoted = "patch " + printable(patch.name, QuotedLimit);
        s.expect('{');
        bool has_type = false;
        bool has_size = false;
        bool has_start = false;
        for (;;)
        {
          const Token key = s.token();
          if (key.is('}'))
          {
            break;
          }
          if (key.kind != Token::word && key.kind != Token::string)
          {
            throw Refusal{ key.line,
              key.kind == Token::end ? "the file ends inside " + quoted
                                     : "expected a keyword in " + quoted + ", found '" +
                  printable(key.text, QuotedLimit) + "'" };
          }
          std::vector<Token> values;
          Token t = s.token();
          // A key followed by '{' opens a sub-dictionary, skipped up to its matching '}' whatever
          // it holds.
          if (t.is('{'))
          {
            // a sub-dictionary: skipped whole
            for (int depth = 1; depth > 0;)
            {
              t = s.token();
              if (t.kind == Token::end)
              {
                throw Refusal{ key.line, "the file ends inside " + quoted };
              }
              depth += t.is('{');
              depth -= t.is('}');
            }
            continue;
          }
          // Otherwise the value runs to the ';' at depth 0; a ')' or ']' without its opener is
          // refused as unbalanced.
          for (int depth = 0; !(depth == 0 && t.is(';')); t = s.token())
          {
            if (t.kind == Token::end)
            {
              throw Refusal{ key.line, "the file ends inside " + quoted };
            }
            if (depth == 0 && t.is('}'))
            {
              throw Refusal{ t.line,
                "expected ';' after " + printable(key.text, QuotedLimit) + " of " + quoted };
            }
            depth += t.is('(') || t.is('{') || t.is('[');
            depth -= t.is(')') || t.is('}') || t.is(']');
            if (depth < 0)
            {
              throw Refusal{ t.line, "unbalanced '" + t.text + "' in " + quoted };
            }
            values.push_back(std::move(t));
          }
          // A label value must be one word that from_chars reads whole and that is not negative,
          // so "+5" and "5.0" are refused.
          const auto label_value = [&](std::int64_t& value)
          {
            std::int64_t v = 0;
            if (values.size() != 1 || values[0].kind != Token::word)
            {
              throw Refusal{ key.line, key.text + " of " + quoted + " is not a label" };
            }
            const std::string& text = values[0].text;
            const auto [q, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (ec != std::errc() || q != text.data() + text.size() || v < 0)
            {
              throw Refusal{ values[0].line,
                key.text + " of " + quoted + " is not a label: '" + printable(text, QuotedLimit) +
                  "'" };
            }
            value = v;
          };
          if (key.text == "type")
          {
            if (values.size() != 1 || values[0].kind == Token::punctuation)
            {
              throw Refusal{ key.line, "the type of " + quoted + " is not a word" };
            }
            patch.type = values[0].text;
            has_type = true;
          }
          else if (key.text == "nFaces")
          {
            label_value(patch.size);
            has_size = true;
          }
          else if (key.text == "startFace")
          {
            label_value(patch.start);
            has_start = true;
          }
          else if (key.text == "inGroups")
          {
            // [List<word>] [N] ( word ... )
            patch.groups.clear();
            std::size_t k = 0;
            // inGroups may be "List<word> 2(a b)", "2(a b)" or "(a b)": the optional type word and
            // size are passed over and the words between the parentheses kept.
            if (k < values.size() && values[k].kind == Token::word &&
              values[k].text.rfind("List<", 0) == 0)
            {
              ++k;
            }
            if (k < values.size() && values[k].kind == Token::word &&
              std::isdigit(static_cast<unsigned char>(values[k].text[0])))
            {
              ++k;
            }
            if (k >= values.size() || !values[k].is('(') || !values.back().is(')'))
            {
              throw Refusal{ key.line, "inGroups of " + quoted + " is not a list of words" };
            }
            for (++k; k + 1 < values.size(); ++k)
            {
              if (values[k].kind == Token::punctuation)
              {
                throw Refusal{ values[k].line,
                  "inGroups of " + quoted + " is not a list of words" };
              }
              patch.groups.push_back(values[k].text);
            }
          }
        }
        // Only the first missing key is named, in the order type, nFaces, startFace; a repeated
        // key keeps its last value.
        if (!has_type || !has_size || !has_start)
        {
          throw Refusal{ patch.line,
            quoted + " has no " +
              (!has_type      ? "type"
                  : !has_size ? "nFaces"
                              : "startFace") };
        }
        patches.push_back(std::move(patch));
      }
      nothing_after(s, "patches");
    });
}

//------------------------------------------------------------------------------
bool find_label_entry(const FoamFile& file, const std::string& keyword, std::int64_t& value)
{
  // Any refusal while scanning, such as an unclosed comment or string, counts as not found.
  try
  {
    Scanner s(file.bytes, file.body, file.body_line);
    int depth = 0;
    bool at_keyword = true; // a token at depth 0 after ';' or '}' is a keyword
    for (Token t = s.token(); t.kind != Token::end; t = s.token())
    {
      // Only the first match at depth 0 is tried: unless it reads "keyword label;" the result is
      // false, without looking further.
      if (depth == 0 && at_keyword && t.kind == Token::word && t.text == keyword)
      {
        const Token v = s.token();
        const Token semicolon = s.token();
        if (v.kind == Token::word && semicolon.is(';'))
        {
          const auto [q, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), value);
          return ec == std::errc() && q == v.text.data() + v.text.size();
        }
        return false;
      }
      depth += t.is('{') || t.is('(') || t.is('[');
      depth -= t.is('}') || t.is(')') || t.is(']');
      // A word starting with '#' also lets the next word be a keyword.
      at_keyword = t.is(';') || t.is('}') || (t.kind == Token::word && t.text[0] == '#');
    }
  }
  catch (const Refusal&)
  {
  }
  return false;
}

//------------------------------------------------------------------------------
NumberText read_number(const char* first, const char* last, double& value)
{
  // Empty text, or text holding any character other than digits, '.', 'e', 'E' and signs, is not a
  // number, and strtold is never called for it.
  if (first == last || !std::all_of(first, last, is_number_character))
  {
    return NumberText::not_a_number;
  }
  // The text ends at a delimiter or at the file's end (std::string's terminating null).
  char* stop = nullptr;
  const locale_t c = c_locale();
  // strtold stops at the first character it cannot use, so stop must land exactly on last: "1e"
  // and "1-2" leave characters unread and are refused.
  const long double wide = c ? strtold_l(first, &stop, c) : std::strtold(first, &stop);
  if (stop != last)
  {
    return NumberText::not_a_number;
  }
  // Parsed as long double and then rounded to double.
  const double v = static_cast<double>(wide);
  // Magnitudes above LargestNumber are out of range; magnitudes at or below SmallestNumber are
  // read as exactly 0.
  if (!(std::fabs(v) <= LargestNumber))
  {
    return NumberText::out_of_range;
  }
  value = std::fabs(v) <= SmallestNumber ? 0.0 : v;
  return NumberText::number;
}

//------------------------------------------------------------------------------
char* write_number(char* out, double value)
{
  // Both zeros compare equal to 0, so negative zero is also written "0".
  if (value == 0)
  {
    *out = '0';
    return out + 1;
  }
  // 17 significant digits always read back: the text is then within 0.05 units in the last
  // place of the double, far from the midpoints where rounding twice goes wrong.
  char* const last = out + NumberTextSize;
  // True when the text in [out, end) reads back through read_number to the very same bits as
  // value.
  const auto reads_back = [&](char* end)
  {
    double back = 0;
    const char saved = *end;
    *end = '\0'; // ends the number for strtold
    const bool same = read_number(out, end, back) == NumberText::number &&
      std::memcmp(&back, &value, sizeof(double)) == 0;
    *end = saved;
    return same;
  };
  char* end = std::to_chars(out, last, value).ptr; // the shortest text of the nearest double
  // If the shortest text does not survive the long double read, precisions 1 to 16 are tried in
  // turn and the first that reads back is kept; 17 digits are the last resort.
  for (int precision = 1; precision < 17 && !reads_back(end); ++precision)
  {
    end = std::to_chars(out, last, value, std::chars_format::general, precision).ptr;
  }
  return reads_back(end) ? end
                         : std::to_chars(out, last, value, std::chars_format::general, 17).ptr;
}

//------------------------------------------------------------------------------
std::string point_values(bool binary,
  int scalar_bytes,
  bool uniform,
  const double* xyz,
  std::size_t count)
{
  std::string out;
  if (binary)
  {
    // Binary values are the raw bytes of each coordinate in the machine's order; with 4-byte
    // scalars each double is rounded to float.
    out.resize(3 * count * static_cast<std::size_t>(scalar_bytes));
    char* q = out.data();
    for (std::size_t i = 0; i < 3 * count; ++i, q += scalar_bytes)
    {
      if (scalar_bytes == 4)
      {
        const float v = static_cast<float>(xyz[i]);
        std::memcpy(q, &v, 4);
      }
      else
      {
        std::memcpy(q, xyz + i, 8);
      }
    }
    return out;
  }
  // About 40 bytes a point is only a starting reservation; the string grows past it if needed.
  out.reserve(count * 40 + 4);
  // With uniform set the text is wrapped in '(' and ')', matching a uniform span, which includes
  // the braces; otherwise it matches a text span, which stops before the ')'.
  if (uniform)
  {
    out += '(';
  }
  out += '\n';
  // Room for three numbers, two spaces, two parentheses and a newline, plus the byte write_number
  // briefly overwrites after the third number.
  char line[3 * NumberTextSize + 8];
  for (std::size_t i = 0; i < count; ++i)
  {
    char* q = line;
    *q++ = '(';
    for (int k = 0; k < 3; ++k)
    {
      if (k > 0)
      {
        *q++ = ' ';
      }
      q = write_number(q, xyz[3 * i + k]);
    }
    *q++ = ')';
    *q++ = '\n';
    out.append(line, q);
  }
  if (uniform)
  {
    out += ')';
  }
  return out;
}

//------------------------------------------------------------------------------
bool gzip(const std::string& bytes, std::string& out)
{
  z_stream z{};
  // 15 + 16 writes a gzip wrapper around the deflate data, with the largest window and memory
  // level 8.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
  {
    return false;
  }
  // deflateBound gives room for the whole result at once; the 64 extra bytes are a margin, and the
  // buffer still doubles if it fills.
  out.resize(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64);
  const auto* next = reinterpret_cast<const Bytef*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::size_t done = 0;
  int status = Z_OK;
  while (status == Z_OK || status == Z_BUF_ERROR)
  {
    if (z.avail_in == 0 && in_left > 0)
    {
      z.next_in = const_cast<Bytef*>(next);
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
      next += z.avail_in;
      in_left -= z.avail_in;
    }
    if (done == out.size())
    {
      out.resize(out.size() * 2);
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data() + done);
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - done, 1u << 30));
    const uInt before = z.avail_out;
    // Z_FINISH is passed once all input has been handed to zlib; deflate returns Z_STREAM_END when
    // everything has been written.
    status = deflate(&z, in_left == 0 ? Z_FINISH : Z_NO_FLUSH);
    done += before - z.avail_out;
    // Z_BUF_ERROR with room left for both input and output means deflate cannot move, so the loop
    // stops and false is returned.
    if (status == Z_BUF_ERROR && z.avail_out != 0 && z.avail_in != 0)
    {
      break; // no progress possible
    }
  }
  deflateEnd(&z);
  out.resize(done);
  // True only when the stream was finished; out then holds exactly the gzip bytes.
  return status == Z_STREAM_END;
}

} // namespace csrbf::apps::foam
