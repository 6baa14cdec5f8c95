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

// --as-written reads the bytes as text: a separator stands alone between
// two groups of digits, a letter next to digits makes them part of a word,
// and NUL, the line ends and everything else part numbers. The no-break
// space is 0xA0 alone (Latin-1) or 0xC2 0xA0 (UTF-8).
constexpr unsigned char WRITTEN_SEPARATOR_BYTES[] = {' ', '.', '-', 0xA0};
constexpr unsigned char UTF8_NBSP[2] = {0xC2, 0xA0};
// Track 1 data: the format code before the number is no letter of a word
// when the start sentinel stands before it.
constexpr unsigned char TRACK1_START[2] = {'%', 'B'};

// Bits of a byte's class as written; a byte may have several.
enum written_bit : uint8_t {
    W_DIGIT = 1,
    W_NUL = 2,        // the second byte of a UTF-16 character, or a break
    W_SEPARATOR = 4,
    W_NBSP_LEAD = 8,  // the first byte of the UTF-8 no-break space
    W_NBSP_TAIL = 16, // its second byte
    W_LETTER = 32,
};

struct written_class_table {
    uint8_t of[256];
};

constexpr written_class_table make_written_classes()
{
    written_class_table t{};
    for (int c = 0; c < 256; c++) {
        if (byte_classes.of[c] == DIGIT)
            t.of[c] |= W_DIGIT;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            t.of[c] |= W_LETTER;
    }
    t.of[0] |= W_NUL;
    for (unsigned char c : WRITTEN_SEPARATOR_BYTES)
        t.of[c] |= W_SEPARATOR;
    t.of[UTF8_NBSP[0]] |= W_NBSP_LEAD;
    t.of[UTF8_NBSP[1]] |= W_NBSP_TAIL;
    return t;
}

inline constexpr written_class_table written_classes = make_written_classes();

// What the scanner assumes: a digit, NUL, separator, letter or the lead
// byte is nothing else, and the tail byte is also a separator alone.
constexpr bool written_classes_apart()
{
    for (int c = 0; c < 256; c++) {
        uint8_t v = written_classes.of[c] & (uint8_t)~W_NBSP_TAIL;
        if (v & (v - 1))
            return false;
        if ((written_classes.of[c] & W_NBSP_TAIL) && !(written_classes.of[c] & W_SEPARATOR))
            return false;
    }
    return TRACK1_START[1] < 0x80 && (written_classes.of[TRACK1_START[1]] & W_LETTER) &&
           !(written_classes.of[TRACK1_START[0]] & (W_DIGIT | W_LETTER | W_SEPARATOR | W_NUL));
}
static_assert(written_classes_apart(), "a byte is in two classes as written, or the UTF-8 no-break space's "
                                       "second byte is no separator alone");

#endif
