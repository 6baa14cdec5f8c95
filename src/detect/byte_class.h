// How each byte acts on a run of digits. This table decides it; every
// kernel's classification, the reference scanner and the test generators
// are made from it.
#ifndef TARVIK_BYTE_CLASS_H
#define TARVIK_BYTE_CLASS_H

#include <stdint.h>

enum byte_class : uint8_t {
    BREAK,      // ends the run
    SEPARATOR,  // neither adds to the run nor ends it
    DIGIT,      // adds its value to the run
};

// The separators: NUL and the line ends join UTF-16 text and split lines,
// the hyphen joins grouped numbers.
constexpr unsigned char SEPARATOR_BYTES[] = {'\0', '\n', '\r', '-'};

struct byte_class_table {
    uint8_t of[256];
};

constexpr byte_class_table make_byte_classes()
{
    byte_class_table t{};
    for (int c = '0'; c <= '9'; c++)
        t.of[c] = DIGIT;
    for (unsigned char c : SEPARATOR_BYTES)
        t.of[c] = SEPARATOR;
    return t;
}

inline constexpr byte_class_table byte_classes = make_byte_classes();

// A digit's value is its byte less '0' everywhere.
constexpr bool digits_are_ascii()
{
    for (int c = 0; c < 256; c++)
        if ((byte_classes.of[c] == DIGIT) != (c >= '0' && c <= '9'))
            return false;
    return true;
}
static_assert(digits_are_ascii(), "the digits are the bytes '0' to '9', no more and no fewer");

// The separators in byte order, as the kernels compare with them.
struct separator_set {
    unsigned char byte[256];
    int count;
};

constexpr separator_set make_separator_set()
{
    separator_set s{};
    for (int c = 0; c < 256; c++)
        if (byte_classes.of[c] == SEPARATOR)
            s.byte[s.count++] = (unsigned char)c;
    return s;
}

inline constexpr separator_set separators = make_separator_set();

#endif
