// The straightforward byte-at-a-time scanner: one 4095-byte read per chunk
// and every step done for every byte. The fast scanner must agree with it
// on every input.
#include "reference_scanner.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "detect/byte_class.h"
#include "detect/card_rules.h"
#include "detect/luhn.h"
#include "detect/scanner.h"
#include "report/status.h"
#include "run/run_state.h"

static scan_state_t reference_scan;

int reference_tarvik(const char *path)
{
    run_state_t &rs = run_state;
    scan_state_t &s = reference_scan;
    int fd = open_scan_file(s, path);
    if (fd < 0)
        return -1;
    int digit_count = 0;
    long long byte_offset = 1;
    int *w = s.cardbuf;

    for (;;) {
        errno = 0;
        ssize_t n = read(fd, s.tarvik_buf, CHUNK_SIZE);
        if (n < 0)
            fprintf(stderr, "tarvik: Error reading file %s; errno=%d\n", path, errno);
        if (n <= 0)
            break;
        s.chunk_start = 0;
        s.chunk_len = (int)n;
        for (s.tarvik_index = 0; s.tarvik_index < n;) {
            unsigned char c = s.tarvik_buf[s.tarvik_index];
            if (byte_classes.of[c] == DIGIT) {
                w[digit_count++] = c - '0';
                if (digit_count >= MIN_CHECKED_LENGTH && digit_count <= MAX_CHECKED_LENGTH) {
                    luhn_check(s, digit_count, byte_offset - digit_count);
                } else if (digit_count == MAX_CHECKED_LENGTH + 1) {
                    memmove(w, w + 1, MAX_CHECKED_LENGTH * sizeof *w);
                    w[MAX_CHECKED_LENGTH] = -1;
                    digit_count = MAX_CHECKED_LENGTH;
                    for (int len = MIN_CHECKED_LENGTH; len <= MAX_CHECKED_LENGTH; len++)
                        luhn_check(s, len, byte_offset - len);
                }
            } else if (byte_classes.of[c] == BREAK) {
                initialize_buffer(s);
                digit_count = 0;
            }
            byte_offset++;
            s.tarvik_index++;
            if (rs.newstatus)
                update_status(path, byte_offset);
            if (rs.limit_file_results > 0 && s.file_hit_count >= rs.limit_file_results)
                goto done;
        }
    }
done:
    close_scan_file(s, fd);
    return 0;
}
