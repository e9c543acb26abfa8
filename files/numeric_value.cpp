#include "files/numeric_value.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

namespace ostrane {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Hands out the characters of a text with the blanks already passed over, as the rule wants
// blanks ignored wherever they stand, even inside a number.
class BlankSkipper {
 public:
  explicit BlankSkipper(std::string_view text) : text_(text) { SkipBlanks(); }
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  void Advance() {
    ++pos_;
    SkipBlanks();
  }
  std::size_t position() const { return pos_; }
  void Rewind(std::size_t pos) { pos_ = pos; }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  std::string_view text_;
  std::size_t pos_ = 0;
};

int DigitValue(char c, int base) {
  int v = -1;
  if (IsDigit(c)) {
    v = c - '0';
  } else if (Upper(c) >= 'A' && Upper(c) <= 'F') {
    v = Upper(c) - 'A' + 10;
  }
  return v < base ? v : -1;
}

// A whole number after "&H" or "&O". Accumulated in floating point so that any length of digits
// stays defined: a value far out of range grows towards infinity and fails the range check.
double RadixValue(BlankSkipper& in, int base) {
  double value = 0.0;
  while (!in.AtEnd()) {
    const int d = DigitValue(in.Peek(), base);
    if (d < 0) break;
    value = value * base + d;
    in.Advance();
  }
  return value;
}

// Appends the digits at the reader to out; returns how many there were.
int TakeDigits(BlankSkipper& in, std::string& out) {
  int n = 0;
  while (!in.AtEnd() && IsDigit(in.Peek())) {
    out.push_back(in.Peek());
    in.Advance();
    ++n;
  }
  return n;
}

// The decimal number at the reader, gathered without blanks into a text strtod reads whole.
double DecimalValue(BlankSkipper& in) {
  std::string clean;
  if (in.Peek() == '+' || in.Peek() == '-') {
    clean.push_back(in.Peek());
    in.Advance();
  }
  int mantissaDigits = TakeDigits(in, clean);
  if (in.Peek() == '.') {
    clean.push_back('.');
    in.Advance();
    mantissaDigits += TakeDigits(in, clean);
  }
  if (mantissaDigits == 0) return 0.0;

  const char marker = Upper(in.Peek());
  if (marker == 'E' || marker == 'D') {
    const std::size_t markerPos = in.position();
    std::string exponent = "E";
    in.Advance();
    if (in.Peek() == '+' || in.Peek() == '-') {
      exponent.push_back(in.Peek());
      in.Advance();
    }
    // A marker without exponent digits does not belong to the number.
    if (TakeDigits(in, exponent) > 0) {
      clean += exponent;
    } else {
      in.Rewind(markerPos);
    }
  }
  // strtod saturates at HUGE_VAL and flushes towards 0 on underflow; both are defined.
  return std::strtod(clean.c_str(), nullptr);
}

// Nearest integer, halves to the even neighbour, independent of the floating-point rounding mode.
double RoundHalfEven(double v) {
  const double floor = std::floor(v);
  const double diff = v - floor;
  if (diff < 0.5) return floor;
  if (diff > 0.5) return floor + 1.0;
  return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

[[noreturn]] void ThrowOutOfRange(std::string_view text, int bits) {
  constexpr std::size_t kShown = 40;
  std::string shown(text.substr(0, kShown));
  if (text.size() > kShown) shown += "...";
  throw std::overflow_error("value \"" + shown + "\" does not fit " + std::to_string(bits) +
                            " bits");
}

template <typename Int>
Int RoundedInto(std::string_view text) {
  const double v = NumericValue(text);
  if (!std::isfinite(v)) ThrowOutOfRange(text, std::numeric_limits<Int>::digits + 1);
  const double r = RoundHalfEven(v);
  if (r < static_cast<double>(std::numeric_limits<Int>::min()) ||
      r > static_cast<double>(std::numeric_limits<Int>::max())) {
    ThrowOutOfRange(text, std::numeric_limits<Int>::digits + 1);
  }
  return static_cast<Int>(r);
}

}  // namespace

double NumericValue(std::string_view text) {
  BlankSkipper in(text);
  if (in.Peek() == '&') {
    in.Advance();
    const char radix = Upper(in.Peek());
    if (radix != 'H' && radix != 'O') return 0.0;
    in.Advance();
    return RadixValue(in, radix == 'H' ? 16 : 8);
  }
  return DecimalValue(in);
}

std::int16_t NumericValue16(std::string_view text) {
  return RoundedInto<std::int16_t>(text);
}

std::int32_t NumericValue32(std::string_view text) {
  return RoundedInto<std::int32_t>(text);
}

}  // namespace ostrane
