// --decompress. A file whose content is an archive or a compressed file is
// searched member by member, each regular member as a file of its own
// named container{member}; a member that is a container itself is opened
// from the member's bytes, to ARCHIVE_DEPTH levels. libarchive reads the
// archive formats, compressed.cpp the compressions. Nothing decompressed
// is written anywhere.
//
// The containers are walked by decode_archive (archive_walk.cpp and the
// files beside it, unpack.h), in a decoder process (decoder.h), which
// reports each member's path and bytes to the search; the search here only
// tells whether a file may be a container.
#include "discovery/archive.h"

#include <archive.h>
#include <errno.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "detect/scanner.h"
#include "discovery/compressed.h"
#include "discovery/mail_parts.h"
#include "discovery/pdf_text.h"
#include "report/report.h"
#include "discovery/unpack.h"
#include "base/run_state.h"

// Whether the file may be a container: one of the compressions, or a
// format libarchive takes by what it reads of the file's first SNIFF_MAX
// bytes (and of its end, where a zip's directory is). fd is left at its
// start.
struct sniff_source {
    int fd;
    unsigned char *buf;
    long long given;
};

static la_ssize_t sniff_read(struct archive *, void *data, const void **buf)
{
    sniff_source *s = (sniff_source *)data;
    size_t want = SNIFF_MAX - s->given < READ_SIZE ? (size_t)(SNIFF_MAX - s->given) : (size_t)READ_SIZE;
    ssize_t n;
    do
        n = want ? read(s->fd, s->buf, want) : 0;
    while (n < 0 && errno == EINTR);
    *buf = s->buf;
    s->given += n > 0 ? n : 0;
    return n < 0 ? -1 : n;
}

static la_int64_t sniff_seek(struct archive *, void *data, la_int64_t offset, int whence)
{
    return lseek(((sniff_source *)data)->fd, (off_t)offset, whence);
}

bool may_hold_members(int fd)
{
    static thread_local std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[READ_SIZE]);
    if (!buf)
        return true;
    // With --documents the head tells a PDF or mail too; only what may
    // begin mail is read further, for its header block.
    ssize_t n = pread(fd, buf.get(), run_state.documents ? DOCUMENT_HEAD : 8, 0);
    if (n > 0 && codec_of(buf.get(), (size_t)n) >= 0)
        return true;
    if (n > 0 && run_state.documents) {
        if (looks_like_pdf(buf.get(), (size_t)n))
            return true;
        if (may_begin_mail(buf.get(), (size_t)n) && (n = pread(fd, buf.get(), READ_SIZE, 0)) > 0 &&
            mail_kind(buf.get(), (size_t)n) != MAIL_NONE)
            return true;
    }
    sniff_source s = {fd, buf.get(), 0};
    struct archive *a = new_reader(READ_ANY);
    if (!a)
        return true;
    archive_read_set_callback_data(a, &s);
    archive_read_set_read_callback(a, sniff_read);
    archive_read_set_seek_callback(a, sniff_seek);
    bool taken = archive_read_open1(a) == ARCHIVE_OK;
    archive_read_free(a);
    return lseek(fd, 0, SEEK_SET) != 0 || taken;
}

// ---------------------------------------------------------------------------
// The search.

int search_file(const char *path)
{
    if (!run_state.decompress)
        return tarvik(path);
    scan_state_t &s = run_scan();
    int fd = open_file(report_of(s), path, s.facts);
    if (fd < 0)
        return -1;
    return search_open_file(s, path, fd, s.facts.currfile_size);
}

int search_open_file(scan_state_t &s, const char *path, int fd, long long size)
{
    if (!run_state.decompress || !may_hold_members(fd))
        return scan_open_file(s, path, fd);
    int kind = run_state.documents ? DECODE_DOCUMENTS : DECODE_ARCHIVE;
    if (decode_file(s, path, fd, size, kind) == DECODED_MEMBERS || stop_signal) {
        close(fd);
        return SEARCHED_MEMBERS;
    }
    // No container, or none that could be opened: the file's own bytes.
    lseek(fd, 0, SEEK_SET);
    return scan_open_file(s, path, fd);
}
