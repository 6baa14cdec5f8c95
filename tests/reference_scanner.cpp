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
#include "detect/luhn.h"
#include "report/status.h"
#include "detect/scanner.h"
#include "run/run_state.h"

int reference_tarvik(const char *path)
{
    run_state_t &rs = run_state;
    int fd = open_scan_file(path);
    if (fd < 0)
        return -1;
    int digit_count = 0;
    long long byte_offset = 1;
    int *w = rs.cardbuf;

    for (;;) {
        errno = 0;
        ssize_t n = read(fd, rs.tarvik_buf, CHUNK_SIZE);
        if (n < 0)
            fprintf(stderr, "tarvik: Error reading file %s; errno=%d\n", path, errno);
        if (n <= 0)
            break;
        rs.chunk_start = 0;
        rs.chunk_len = (int)n;
        for (rs.tarvik_index = 0; rs.tarvik_index < n;) {
            unsigned char c = rs.tarvik_buf[rs.tarvik_index];
            if (byte_classes.of[c] == DIGIT) {
                w[digit_count++] = c - '0';
                if (digit_count >= 13 && digit_count <= 16) {
                    luhn_check(digit_count, byte_offset - digit_count);
                } else if (digit_count == 17) {
                    memmove(w, w + 1, 16 * sizeof *w);
                    w[16] = -1;
                    digit_count = 16;
                    for (int len = 13; len <= 16; len++)
                        luhn_check(len, byte_offset - len);
                }
            } else if (byte_classes.of[c] == BREAK) {
                initialize_buffer();
                digit_count = 0;
            }
            byte_offset++;
            rs.tarvik_index++;
            if (rs.newstatus)
                update_status(path, byte_offset);
            if (rs.limit_file_results > 0 && rs.file_hit_count >= rs.limit_file_results)
                goto done;
        }
    }
done:
    close(fd);
    return 0;
}
