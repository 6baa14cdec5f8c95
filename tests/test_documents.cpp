// The document extractors over the forms that tests/document_fixtures.py
// writes with reportlab, python-docx, openpyxl, odfpy and Python's email
// and mailbox, and over damaged and hostile ones: the members each hands
// out, the numbers tarvik finds in each member's text, the messages, and
// that nothing reaches standard error.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "detect/scanner.h"
#include "discovery/mail_parts.h"
#include "discovery/office_text.h"
#include "discovery/pdf_text.h"
#include "helpers.h"
#include "base/run_state.h"

namespace {

const std::string mc = "5425233430109903", amex = "378282246310005", discover = "6011000990139424",
                  jcb = "3529123456789011", diners = "30569309025904";

// What an extraction handed out. Members are named by their path in the
// input, each name in braces as the caller joins them ("{3}{refunds.csv}");
// the input's own bytes are the member "". Any break of the events' rules
// is noted in broken.
struct Extracted {
    int result = -1;
    std::vector<std::string> members;           // in the order they began
    std::map<std::string, std::string> text;    // member -> its bytes
    std::vector<std::string> messages;          // "MEMBER: TEXT"
    std::vector<std::string> open;
    std::string broken;
    long stop_at = -1;                          // answer stop to this event (from 0)
    long events = 0;
    bool stopped = false;

    std::string path() const
    {
        std::string p;
        for (const std::string &name : open)
            p += "{" + name + "}";
        return p;
    }
    bool operator==(const Extracted &o) const
    {
        return result == o.result && members == o.members && text == o.text && messages == o.messages &&
               broken == o.broken;
    }
};

std::ostream &operator<<(std::ostream &os, const Extracted &e)
{
    os << "result " << e.result << "; members:";
    for (const std::string &m : e.members)
        os << " " << m;
    for (const std::string &m : e.messages)
        os << "; message " << m;
    return os << (e.broken.empty() ? "" : "; broken: " + e.broken);
}

int collect(void *ctx, int event, const char *bytes, size_t len)
{
    Extracted &e = *(Extracted *)ctx;
    std::string b(bytes, len);
    if (e.stopped)
        e.broken += "an event after stop; ";
    switch (event) {
    case EXTRACT_BEGIN:
        if (b.empty())
            e.broken += "a member without a name; ";
        e.open.push_back(b);
        e.members.push_back(e.path());
        e.text[e.path()];
        break;
    case EXTRACT_DATA:
        if (len == 0 || len > EXTRACT_PIECE)
            e.broken += "a piece of " + std::to_string(len) + " bytes; ";
        e.text[e.path()] += b;
        break;
    case EXTRACT_END:
        if (e.open.empty())
            e.broken += "an end without a begin; ";
        else
            e.open.pop_back();
        break;
    case EXTRACT_MESSAGE:
        for (char c : b)
            if ((unsigned char)c < 0x20)
                e.broken += "a control byte in a message; ";
        if (b.empty())
            e.broken += "an empty message; ";
        e.messages.push_back(e.path() + ": " + b);
        break;
    default:
        e.broken += "an unknown event; ";
    }
    if (e.events++ == e.stop_at) {
        e.stopped = true;
        return EXTRACT_STOP;
    }
    return EXTRACT_GO_ON;
}

// The input the read function hands out, piece bytes at a time; fail_at
// makes it fail once that many bytes are out.
struct Input {
    const std::string &bytes;
    size_t piece;
    size_t at = 0;
    size_t fail_at = std::string::npos;
};

long read_input(void *ctx, unsigned char *buf, size_t cap)
{
    Input &in = *(Input *)ctx;
    if (in.at >= in.fail_at)
        return -1;
    size_t n = std::min({cap, in.piece, in.bytes.size() - in.at, in.fail_at - in.at});
    memcpy(buf, in.bytes.data() + in.at, n);
    in.at += n;
    return (long)n;
}

// The pieces the tests read in: one byte, an odd size, and larger than
// the extractors' own buffers.
const size_t pieces[] = {1, 4093, 1 << 20};

Extracted pdf(const std::string &bytes, long stop_at = -1)
{
    Extracted e;
    e.stop_at = stop_at;
    e.result = pdf_text(bytes.data(), bytes.size(), collect, &e);
    return e;
}

Extracted office(const std::string &bytes, size_t piece = 1 << 20, long stop_at = -1,
                 size_t fail_at = std::string::npos)
{
    Extracted e;
    e.stop_at = stop_at;
    Input in{bytes, piece};
    in.fail_at = fail_at;
    e.result = office_text(read_input, &in, collect, &e);
    return e;
}

Extracted mail(const std::string &bytes, int levels = 3, size_t piece = 1 << 20, long stop_at = -1,
               size_t fail_at = std::string::npos)
{
    Extracted e;
    e.stop_at = stop_at;
    Input in{bytes, piece};
    in.fail_at = fail_at;
    int kind = mail_kind((const unsigned char *)bytes.data(), bytes.size());
    e.result = mail_parts(kind == MAIL_NONE ? MAIL_MESSAGE : kind, levels, read_input, &in, collect, &e);
    return e;
}

// The members of a zip, as libarchive reads them.
std::vector<std::pair<std::string, std::string>> unzip(const std::string &zip)
{
    std::vector<std::pair<std::string, std::string>> out;
    struct archive *a = archive_read_new();
    archive_read_support_format_zip(a);
    archive_read_open_memory(a, zip.data(), zip.size());
    struct archive_entry *entry;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        std::string data;
        char buf[65536];
        la_ssize_t n;
        while ((n = archive_read_data(a, buf, sizeof buf)) > 0)
            data.append(buf, (size_t)n);
        out.emplace_back(archive_entry_pathname(entry), data);
    }
    archive_read_free(a);
    return out;
}

std::string member_of(const std::string &zip, const std::string &name)
{
    for (const auto &[n, data] : unzip(zip))
        if (n == name)
            return data;
    return "<no " + name + ">";
}

class Documents : public ::testing::Test {
protected:
    static std::unique_ptr<TempDir> dir;
    static std::map<std::string, std::string> skipped;  // fixture -> why it is missing
    Capture log;
    TempDir scratch;
    int saved_err = -1;
    FILE *err = nullptr;

    static void SetUpTestSuite()
    {
        dir = std::make_unique<TempDir>();
        skipped = make_fixtures(TARVIK_TESTS_DIR "/document_fixtures.py", dir->path);
    }
    static void TearDownTestSuite() { dir.reset(); }

    // Standard error is a file while a test runs: nothing may reach it.
    // Not with a sanitizer, whose report must be seen.
    void SetUp() override
    {
        reset_state();
        log.attach();
        run_state.print_byte_offset = 1;
        if (sanitized())
            return;
        fflush(stderr);
        saved_err = dup(2);
        err = tmpfile();
        dup2(fileno(err), 2);
    }
    void TearDown() override
    {
        reset_state();
        if (!err)
            return;
        fflush(stderr);
        dup2(saved_err, 2);
        close(saved_err);
        rewind(err);
        std::string said;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, err)) > 0)
            said.append(buf, n);
        fclose(err);
        EXPECT_EQ(said, "") << "written to standard error";
    }

    // The fixture's bytes, or a skip (a failure where CI=true) when it
    // could not be made here.
    std::string fixture(const std::string &name)
    {
        std::string path = *dir / name;
        if (access(path.c_str(), R_OK) == 0)
            return read_file(path);
        auto it = skipped.find(name);
        std::string why = name + ": " + (it != skipped.end() ? it->second : read_file(*dir / "errors"));
        const char *ci = getenv("CI");
        if (ci && strcmp(ci, "true") == 0)
            ADD_FAILURE() << why;
        missing += why + "\n";
        return "";
    }
    std::string missing;

    // The result lines tarvik writes for the text of each member, named
    // NAME followed by the member's path, with -b.
    std::string found(const Extracted &e, const std::string &name)
    {
        std::string lines, path = scratch / "text";
        for (const std::string &member : [&] {
                 std::vector<std::string> all{""};
                 all.insert(all.end(), e.members.begin(), e.members.end());
                 return all;
             }()) {
            auto it = e.text.find(member);
            if (it == e.text.end() || it->second.empty())
                continue;
            write_file(path, it->second);
            Capture fresh;
            fresh.attach();
            run_scan().file_hit_count = 0;
            stat_for_scan(path);
            EXPECT_EQ(tarvik(path.c_str()), 0);
            lines += replace_path(fresh.text(), path, name + member);
        }
        return lines;
    }
};

std::unique_ptr<TempDir> Documents::dir;
std::map<std::string, std::string> Documents::skipped;

#define SKIP_IF_MISSING()                \
    do {                                 \
        if (!missing.empty())            \
            GTEST_SKIP() << missing;     \
    } while (0)

std::string line(const std::string &path, const char *type, const std::string &number, long offset)
{
    return path + "\t" + type + "\t" + number + "\t" + std::to_string(offset) + "\n";
}

// ---------------------------------------------------------------------------
// PDF

TEST_F(Documents, PdfPagesComeInOrderWithTheirText)
{
    struct Case {
        std::string name;
        std::vector<std::string> members;
        std::string lines;
    };
    const std::vector<Case> table = {
        // Page 2: a number split between two cells of a row, one split
        // over two lines, neither found; then a whole one.
        {"invoice.pdf", {"{page 1}", "{page 2}", "{page 3}"},
         line("invoice.pdf{page 1}", "VISA", visa, 23) + line("invoice.pdf{page 2}", "DISCOVER", discover, 36) +
             line("invoice.pdf{page 3}", "JCB", jcb, 13)},
        // Encrypted without a password to open it: read as any other.
        {"owner-only.pdf", {"{page 1}"}, line("owner-only.pdf{page 1}", "VISA", visa, 23)},
    };
    for (const Case &c : table) {
        std::string bytes = fixture(c.name);
        if (bytes.empty())
            continue;
        Extracted e = pdf(bytes);
        EXPECT_EQ(e.result, EXTRACT_DONE) << c.name;
        EXPECT_EQ(e.members, c.members) << c.name;
        EXPECT_EQ(e.messages, std::vector<std::string>()) << c.name;
        EXPECT_EQ(e.broken, "") << c.name;
        EXPECT_EQ(found(e, c.name), c.lines) << c.name;
    }
    SKIP_IF_MISSING();
}

// Each page's text is what pdftotext prints for it, its line feeds breaks.
TEST_F(Documents, PdfTextIsLaidOutAsPdftotextDoes)
{
    std::string bytes = fixture("invoice.pdf");
    if (bytes.empty())
        GTEST_SKIP() << missing;
    if (system("command -v pdftotext >/dev/null") != 0) {
        const char *ci = getenv("CI");
        if (ci && strcmp(ci, "true") == 0)
            FAIL() << "pdftotext is not installed (Debian package poppler-utils)";
        GTEST_SKIP() << "pdftotext is not installed (Debian package poppler-utils)";
    }
    Extracted e = pdf(bytes);
    ASSERT_EQ(e.members.size(), 3u);
    for (int page = 1; page <= 3; page++) {
        std::string out = scratch / "page.txt";
        std::string cmd = "pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
                          (*dir / "invoice.pdf") + " " + out;
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::string text = e.text["{page " + std::to_string(page) + "}"];
        for (char &c : text)
            if (c == EXTRACT_BREAK)
                c = '\n';
        EXPECT_EQ(text, read_file(out)) << "page " << page;
    }
}

// What cannot be read gives one message and no page, so that the caller
// searches the bytes as they are; a damaged page costs only itself.
TEST_F(Documents, DamagedAndEncryptedPdfs)
{
    struct Case {
        std::string name;
        int result;
        std::vector<std::string> members;
        std::string lines, message;  // the message's beginning
    };
    const std::vector<Case> table = {
        {"damaged.pdf", EXTRACT_PARTIAL, {"{page 1}", "{page 2}", "{page 3}"},
         line("damaged.pdf{page 1}", "VISA", visa, 23) + line("damaged.pdf{page 3}", "JCB", jcb, 13),
         ": damaged PDF: page 2, byte "},
        {"truncated.pdf", EXTRACT_FAILED, {}, "", ": PDF cannot be read: "},
        {"encrypted.pdf", EXTRACT_FAILED, {}, "", ": PDF is encrypted"},
    };
    for (const Case &c : table) {
        std::string bytes = fixture(c.name);
        if (bytes.empty())
            continue;
        Extracted e = pdf(bytes);
        EXPECT_EQ(e.result, c.result) << c.name;
        EXPECT_EQ(e.members, c.members) << c.name;
        EXPECT_EQ(e.broken, "") << c.name;
        EXPECT_EQ(found(e, c.name), c.lines) << c.name;
        ASSERT_EQ(e.messages.size(), 1u) << c.name << ": " << e;
        EXPECT_EQ(e.messages[0].substr(0, c.message.size()), c.message) << c.name;
    }
    // Not a PDF, and one whose page tree claims more pages than it has.
    const std::string body = "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                             "2 0 obj << /Type /Pages /Kids [] /Count 1000000000 >> endobj\n";
    const std::string tree = "%PDF-1.4\n" + body + "xref\n0 3\n0000000000 65535 f \n0000000009 00000 n \n" +
                             "0000000058 00000 n \ntrailer << /Size 3 /Root 1 0 R >>\nstartxref\n" +
                             std::to_string(9 + body.size()) + "\n%%EOF\n";
    for (const std::string &bytes : {"plain text, " + visa + "\n", tree}) {
        Extracted e = pdf(bytes);
        EXPECT_EQ(e.result, EXTRACT_FAILED) << bytes;
        EXPECT_EQ(e.members, std::vector<std::string>());
        ASSERT_EQ(e.messages.size(), 1u) << e;
        EXPECT_EQ(e.messages[0].substr(0, 21), ": PDF cannot be read:") << e;
    }
    SKIP_IF_MISSING();
}

TEST_F(Documents, WhatIsTakenForPdf)
{
    const std::string late(1019, ' ');
    const std::vector<std::pair<std::string, bool>> table = {
        {"%PDF-1.7\n", true}, {late + "%PDF-1.4", true}, {late + " %PDF-1.4", false},
        {"%PDF", false},      {"", false},              {"%!PS-Adobe-3.0\n", false},
        {"%%PDF-1.5", true},  {"%PD%PDF-1.3", true},      {late + "%%PDF-", false},
        {"%PDF-", true},      {"%PDF" + std::string(1, '\0') + "-", false},
    };
    for (const auto &[head, pdf] : table)
        EXPECT_EQ(looks_like_pdf((const unsigned char *)head.data(), head.size()), pdf) << head;
}

// ---------------------------------------------------------------------------
// Office and OpenDocument

// The parts chosen in each document, and what their text holds: a number
// in two runs of one paragraph, cell or string is found; the halves of one
// split between two paragraphs, cells, strings or rows are not.
TEST_F(Documents, OfficePartsAndTheirText)
{
    struct Case {
        std::string name;
        std::vector<std::string> parts;  // in the zip's order
        std::string lines;
    };
    const std::vector<Case> table = {
        {"letter.docx", {"word/document.xml", "word/header1.xml", "word/footer1.xml"},
         line("letter.docx{word/document.xml}", "VISA", visa, 5) +
             line("letter.docx{word/document.xml}", "DISCOVER", discover, 94) +
             line("letter.docx{word/header1.xml}", "JCB", jcb, 7) +
             line("letter.docx{word/footer1.xml}", "DINERS_CLUB_CARTE_BLANCHE", diners, 7)},
        {"refunds.xlsx", {"xl/worksheets/sheet1.xml"},
         line("refunds.xlsx{xl/worksheets/sheet1.xml}", "VISA", visa, 4) +
             line("refunds.xlsx{xl/worksheets/sheet1.xml}", "DISCOVER", discover, 39)},
        // Shared strings in runs, and a phonetic guide and a formula that
        // are not text.
        {"shared.xlsx", {"xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"},
         line("shared.xlsx{xl/sharedStrings.xml}", "MASTERCARD", mc, 4) +
             line("shared.xlsx{xl/worksheets/sheet1.xml}", "AMEX", amex, 10)},
        // The fallback copy of a shape gives nothing more.
        {"slides.pptx", {"ppt/slides/slide1.xml", "ppt/notesSlides/notesSlide1.xml"},
         line("slides.pptx{ppt/slides/slide1.xml}", "VISA", visa, 5) +
             line("slides.pptx{ppt/slides/slide1.xml}", "DISCOVER", discover, 69) +
             line("slides.pptx{ppt/notesSlides/notesSlide1.xml}", "JCB", jcb, 6)},
        // text:s stands for spaces, and spaces end a number.
        {"letter.odt", {"styles.xml", "content.xml"},
         line("letter.odt{styles.xml}", "JCB", jcb, 7) + line("letter.odt{content.xml}", "VISA", visa, 5)},
        {"sheet.ods", {"styles.xml", "content.xml"}, line("sheet.ods{content.xml}", "DISCOVER", discover, 18)},
        {"talk.odp", {"styles.xml", "content.xml"}, line("talk.odp{content.xml}", "MASTERCARD", mc, 6)},
    };
    for (const Case &c : table) {
        std::string bytes = fixture(c.name);
        if (bytes.empty())
            continue;
        std::vector<std::string> parts;
        std::string lines;
        for (const auto &[name, data] : unzip(bytes)) {
            if (!office_text_part(name.c_str()))
                continue;
            parts.push_back(name);
            Extracted e = office(data);
            EXPECT_EQ(e.result, EXTRACT_DONE) << c.name << "{" << name << "}";
            EXPECT_EQ(e.members, std::vector<std::string>()) << name;
            EXPECT_EQ(e.messages, std::vector<std::string>()) << name;
            for (size_t piece : pieces)
                EXPECT_EQ(office(data, piece), e) << c.name << "{" << name << "} read " << piece << " at a time";
            lines += found(e, c.name + "{" + name + "}");
        }
        EXPECT_EQ(parts, c.parts) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
    }
    SKIP_IF_MISSING();
}

const std::string W = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

std::string doc(const std::string &body, const std::string &prolog = "")
{
    return prolog + "<w:document " + W + "><w:body>" + body + "</w:body></w:document>";
}

std::string para(const std::string &text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

// The markup taken away: runs join, paragraphs, cells and rows end in a
// break (one, however many end there), a paragraph inside another breaks
// it, and what is not shown is left out.
TEST_F(Documents, MarkupToText)
{
    const std::string od = "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><office:body>";
    const std::string od_end = "</office:body></office:document-content>";
    const std::vector<std::pair<std::string, std::string>> table = {
        {doc("<w:p><w:r><w:t>40000566</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>55665556</w:t></w:r></w:p>"),
         visa + "\v"},
        {doc("<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:noBreakHyphen/><w:t>d</w:t></w:r></w:p>"),
         "a\tb\nc-d\v"},
        // A text box inside a paragraph.
        {doc("<w:p><w:r><w:t>x 40000566</w:t></w:r><w:r><w:txbxContent>" + para("y") +
             "</w:txbxContent></w:r><w:r><w:t>55665556</w:t></w:r></w:p>"),
         "x 40000566\vy\v55665556\v"},
        // Field codes are no text; text deleted with changes tracked is,
        // after what is shown.
        {doc("<w:p><w:r><w:instrText>PAGE 4000</w:instrText></w:r><w:r><w:t>40000566</w:t></w:r><w:del><w:r>"
             "<w:delText>gone 1</w:delText></w:r></w:del><w:ins><w:r><w:t>55665556</w:t></w:r></w:ins></w:p>" +
             para("next")),
         visa + "\vgone 1\vnext\v"},
        {doc("<w:p/><w:p/>" + para("a") + "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p/>" + para("b")),
         "a\vb\v"},
        {od + "<office:text><text:p>a<text:s text:c=\"1000000\"/>b<text:tab/>c<text:line-break/>d<text:span>e"
              "</text:span></text:p></office:text>" + od_end,
         "a b\tc\nde\v"},
        // A note's author and date are not shown in its paragraph.
        {od + "<office:text><text:p>paid 6011<office:annotation><dc:creator>Ann 2026</dc:creator><dc:date>2026-01-01"
              "</dc:date><text:p>note</text:p></office:annotation>000990139424</text:p></office:text>" + od_end,
         "paid 6011\vnote\v000990139424\v"},
        {od + "<office:spreadsheet><table:table><table:table-row><table:table-cell><text:p>1</text:p></table:table-cell>"
              "<table:covered-table-cell/><table:table-cell><text:p>2</text:p><text:p>3</text:p></table:table-cell>"
              "</table:table-row></table:table></office:spreadsheet>" + od_end,
         "1\v2\v3\v"},
    };
    for (const auto &[xml, text] : table) {
        Extracted e = office(xml);
        EXPECT_EQ(e.result, EXTRACT_DONE) << xml;
        EXPECT_EQ(e.messages, std::vector<std::string>()) << xml;
        EXPECT_EQ(e.text[""], text) << xml;
    }
}

// A part that is not well-formed gives its text up to the fault, one
// message, then its bytes from the fault on as they are; one that is not
// of an Office vocabulary, its bytes as they are.
TEST_F(Documents, DamagedAndForeignXml)
{
    const std::string bad = doc(para("card " + visa) + "<w:p><w:t>x</w:q></w:p>" + para("after " + mc));
    const size_t fault = bad.find("w:q>");
    const std::string good = doc(para("card " + visa) + para("after " + mc));
    const std::string laughs = doc(para("card " + visa) + para("&l9;") + para("after " + mc),
                                   "<!DOCTYPE d [<!ENTITY l0 \"lol\">"
                                   "<!ENTITY l1 \"&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;\">"
                                   "<!ENTITY l2 \"&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;\">"
                                   "<!ENTITY l3 \"&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;\">"
                                   "<!ENTITY l4 \"&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;\">"
                                   "<!ENTITY l5 \"&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;\">"
                                   "<!ENTITY l6 \"&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;\">"
                                   "<!ENTITY l7 \"&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;\">"
                                   "<!ENTITY l8 \"&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;\">"
                                   "<!ENTITY l9 \"&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;\">]>");
    const std::string foreign = "<html><body data-card=\"" + visa + "\">" + mc + "</body></html>";
    const std::string junk = "PK\x03\x04 binary " + visa;
    // An entity's text is the text: one declared in the part is expanded.
    const std::string declared = doc(para("&c;"), "<!DOCTYPE d [<!ENTITY c \"card " + visa + "\">]>");
    struct Case {
        std::string name, xml;
        int result;
        std::string text, message;  // the message's beginning
    };
    const std::vector<Case> table = {
        {"malformed", bad, EXTRACT_PARTIAL, "card " + visa + "\vx" + bad.substr(fault),
         ": XML error at line 1, column " + std::to_string(fault + 1) + ": mismatched tag"},
        {"truncated", good.substr(0, good.find(mc) + 4), EXTRACT_PARTIAL, "card " + visa + "\vafter 5425",
         ": XML error at line 1, column "},
        {"foreign", foreign, EXTRACT_DONE, foreign, ""},
        {"junk", junk, EXTRACT_FAILED, junk, ": XML error at line 1, column 3: not well-formed"},
        {"declared", declared, EXTRACT_DONE, "card " + visa + "\v", ""},
        {"empty", "", EXTRACT_DONE, "", ""},
    };
    for (const Case &c : table) {
        for (size_t piece : pieces) {
            Extracted e = office(c.xml, piece);
            EXPECT_EQ(e.result, c.result) << c.name;
            EXPECT_EQ(e.broken, "") << c.name;
            EXPECT_EQ(e.text[""], c.text) << c.name << ", read " << piece << " at a time";
            if (c.message.empty()) {
                EXPECT_EQ(e.messages, std::vector<std::string>()) << c.name;
                continue;
            }
            ASSERT_EQ(e.messages.size(), 1u) << c.name << ": " << e;
            EXPECT_EQ(e.messages[0].substr(0, c.message.size()), c.message) << c.name;
        }
    }
    // Nesting and tokens that would cost expat memory or time out of all
    // proportion end the text; the bytes from there on are searched.
    std::string deep, tail = "<w:t>after " + mc + "</w:t>";
    for (int i = 0; i < 5000; i++)
        deep += "<w:r>";
    deep = doc(para("card " + visa) + deep + tail);
    const std::string huge = doc(para("card " + visa) + "<w:p w:x=\"" + std::string(2 << 20, 'x') + "\"/>" + tail);
    for (const auto &[xml, why] : {std::make_pair(deep, "elements nested deeper than 4096"),
                                   std::make_pair(huge, "a token longer than 1 MiB")}) {
        Extracted e = office(xml);
        EXPECT_EQ(e.result, EXTRACT_PARTIAL) << why;
        ASSERT_EQ(e.messages.size(), 1u) << e;
        EXPECT_EQ(e.messages[0].substr(e.messages[0].size() - strlen(why)), why);
        EXPECT_EQ(e.text[""].substr(0, 22), "card " + visa + "\v") << why;
        const std::string end = tail + "</w:body></w:document>";
        EXPECT_EQ(e.text[""].substr(e.text[""].size() - end.size()), end) << why;
        EXPECT_LT(e.text[""].size(), xml.size()) << why;
    }

    // The entities that would make a billion "lol"s stop at a few MiB,
    // the text before them found, the bytes after the fault too.
    Extracted e = office(laughs);
    EXPECT_EQ(e.result, EXTRACT_PARTIAL);
    EXPECT_LT(e.text[""].size(), 16u << 20);
    ASSERT_EQ(e.messages.size(), 1u) << e;
    EXPECT_NE(e.messages[0].find("amplification"), std::string::npos) << e.messages[0];
    EXPECT_EQ(e.text[""].substr(0, 22), "card " + visa + "\v");
    EXPECT_NE(e.text[""].find("after " + mc), std::string::npos);

    std::string letter = fixture("letter.docx");
    if (letter.empty())
        GTEST_SKIP() << missing;
    std::string part = member_of(letter, "word/document.xml");
    e = office(part.substr(0, part.find("second half")));
    EXPECT_EQ(e.result, EXTRACT_PARTIAL);
    EXPECT_EQ(found(e, "cut.docx{word/document.xml}"), line("cut.docx{word/document.xml}", "VISA", visa, 5));
    EXPECT_EQ(e.messages.size(), 1u) << e;
}

TEST_F(Documents, WhichZipMembersAreTextParts)
{
    const std::vector<std::pair<const char *, bool>> table = {
        {"word/document.xml", true},  {"word/header12.xml", true},      {"word/footer.xml", true},
        {"xl/worksheets/sheet3.xml", true}, {"ppt/slides/slide10.xml", true}, {"content.xml", true},
        {"word/styles.xml", false},   {"word/_rels/document.xml.rels", false},
        {"xl/worksheets/_rels/sheet1.xml.rels", false}, {"ppt/slides/slide1.xml.bak", false},
        {"docs/content.xml", false},  {"word/headerA.xml", false}, {"", false},
    };
    for (const auto &[name, text] : table)
        EXPECT_EQ(office_text_part(name), text) << name;
}

// ---------------------------------------------------------------------------
// Mail

struct MailCase {
    std::string name;
    std::vector<std::string> members;
    std::string lines;
    std::vector<std::string> messages;  // each one's beginning
    int result;
};

const std::vector<std::string> refund_members = {"{1}", "{1}{1}", "{1}{refunds.csv}"};

std::string refund_lines(const std::string &at, bool card_too = true)
{
    // The subject's encoded word decoded, the body's soft line break joined.
    return line(at, "JCB", jcb, 67) + line(at + "{1}", "MASTERCARD", mc, 19) +
           (card_too ? line(at + "{refunds.csv}", "VISA", visa, 14) : "");
}

TEST_F(Documents, MessagesAndTheirParts)
{
    const std::vector<MailCase> table = {
        {"refund.eml", refund_members, refund_lines("refund.eml{1}"), {}, EXTRACT_DONE},
        {"inbox.mbox",
         {"{1}", "{1}{1}", "{2}", "{2}{1}", "{2}{refunds.xlsx}", "{3}", "{3}{1}", "{3}{2}", "{3}{2}{1}",
          "{3}{2}{refunds.csv}"},
         line("inbox.mbox{1}{1}", "DISCOVER", discover, 24) + refund_lines("inbox.mbox{3}{2}"),
         {},
         EXTRACT_DONE},
        {"broken-b64.eml", refund_members, refund_lines("broken-b64.eml{1}"),
         {"{1}{refunds.csv}: broken base64 at byte 8 of the part"}, EXTRACT_PARTIAL},
        // What came before the cut, then the message; the number after
        // it is lost.
        {"truncated.eml", refund_members, refund_lines("truncated.eml{1}"), {"{1}: the message is truncated"},
         EXTRACT_PARTIAL},
    };
    for (const MailCase &c : table) {
        std::string bytes = fixture(c.name);
        if (bytes.empty())
            continue;
        Extracted e = mail(bytes);
        EXPECT_EQ(e.result, c.result) << c.name;
        EXPECT_EQ(e.members, c.members) << c.name;
        EXPECT_EQ(e.broken, "") << c.name;
        EXPECT_EQ(e.messages, c.messages) << c.name;
        EXPECT_EQ(found(e, c.name), c.lines) << c.name;
        for (size_t piece : pieces)
            EXPECT_EQ(mail(bytes, 3, piece), e) << c.name << ", read " << piece << " at a time";
    }
    SKIP_IF_MISSING();
}

// An attachment comes out as the bytes it was: the spreadsheet in the
// mbox opens as one, and its sheet's text holds its numbers.
TEST_F(Documents, AttachedDocumentsAsTheyWere)
{
    std::string box = fixture("inbox.mbox"), xlsx = fixture("refunds.xlsx");
    if (box.empty() || xlsx.empty())
        GTEST_SKIP() << missing;
    Extracted e = mail(box);
    ASSERT_EQ(e.text["{2}{refunds.xlsx}"], xlsx);
    Extracted sheet = office(member_of(xlsx, "xl/worksheets/sheet1.xml"));
    const std::string at = "inbox.mbox{2}{refunds.xlsx}{xl/worksheets/sheet1.xml}";
    EXPECT_EQ(found(sheet, at), line(at, "VISA", visa, 4) + line(at, "DISCOVER", discover, 39));
}

// Messages are opened as deep as levels allows; one past it is a member
// of its bytes as written.
TEST_F(Documents, AttachedMessagesToTheLevelsAllowed)
{
    std::string box = fixture("inbox.mbox");
    if (box.empty())
        GTEST_SKIP() << missing;
    Extracted e = mail(box, 1);
    EXPECT_EQ(e.result, EXTRACT_DONE);
    EXPECT_EQ(e.members, (std::vector<std::string>{"{1}", "{1}{1}", "{2}", "{2}{1}", "{2}{refunds.xlsx}", "{3}",
                                                   "{3}{1}", "{3}{2}"}));
    const std::string &inner = e.text["{3}{2}"];
    EXPECT_EQ(inner.substr(0, 28), "From: Ann <ann@example.com>\n");
    EXPECT_NE(inner.find("Content-Transfer-Encoding: base64"), std::string::npos);
    EXPECT_EQ(mail(box, 2), mail(box, 3));
}

TEST_F(Documents, UnusualMail)
{
    // Parts nested ten thousand deep: GMime gives up on them, once.
    std::string deep = "From: a@example.com\nTo: b@example.com\nContent-Type: multipart/mixed; boundary=b0\n\n";
    for (int i = 1; i < 10000; i++)
        deep += "--b" + std::to_string(i - 1) + "\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) +
                "\n\n";
    deep += "--b9999\n\ncard " + visa + "\n";
    Extracted e = mail(deep);
    EXPECT_EQ(e.result, EXTRACT_PARTIAL);
    EXPECT_EQ(e.broken, "");
    EXPECT_EQ(e.messages, std::vector<std::string>{"{1}: parts are nested too deep"});

    // A multipart without its boundary, or with one that never comes, is
    // all preamble; an epilogue that holds digits is searched too.
    const std::string head = "From: a@example.com\nTo: b@example.com\nContent-Type: multipart/mixed";
    e = mail(head + "\n\ncard " + visa + "\n");
    EXPECT_EQ(e.result, EXTRACT_PARTIAL);
    EXPECT_EQ(e.messages, std::vector<std::string>{"{1}: a multipart has no boundary"});
    EXPECT_EQ(found(e, "m"), line("m{1}{preamble}", "VISA", visa, 5));
    e = mail(head + "; boundary=XX\n\nThis is a notice.\n--YY\n\ncard " + visa + "\n--YY--\n");
    EXPECT_EQ(found(e, "m"), line("m{1}{preamble}", "VISA", visa, 29));
    e = mail(head + "; boundary=XX\n\nThis is a notice.\n--XX\nContent-Type: multipart/alternative; boundary=YY\n\n"
                    "pre " + mc + "\n--YY\n\nbody\n--YY--\npost " + amex + "\n--XX--\nepi " + visa + "\n");
    EXPECT_EQ(e.members, (std::vector<std::string>{"{1}", "{1}{1 preamble}", "{1}{1.1}", "{1}{1 epilogue}",
                                                   "{1}{epilogue}"}));
    EXPECT_EQ(found(e, "m"), line("m{1}{1 preamble}", "MASTERCARD", mc, 4) +
                                 line("m{1}{1 epilogue}", "AMEX", amex, 5) + line("m{1}{epilogue}", "VISA", visa, 4));
    // A part named the old way, in its type.
    e = mail(head + "; boundary=XX\n\n--XX\nContent-Type: text/csv; name=\"old.csv\"\n\ncard " + visa + "\n--XX--\n");
    EXPECT_EQ(e.members, (std::vector<std::string>{"{1}", "{1}{old.csv}"}));
    // uuencode, its begin line found.
    e = mail("From: a@example.com\nTo: b@example.com\nContent-Transfer-Encoding: x-uuencode\n\n"
             "begin 644 card.txt\n68V%R9\" T,# P,#4V-C4U-C8U-34V\"@  \n`\nend\n");
    EXPECT_EQ(e.text["{1}{1}"], "card " + visa + "\n");

    // A header that GMime 3.2 reads past its buffer when a read is short
    // (found by fuzz_mail); here read a byte at a time.
    const char misread[] = "From: Ann <ann@example.com>\nTo: bob@examplemRefund =?utf\xaa""b5\x9a""%V: d@e.a@b.c\n"
                           "To: d@e.f\nSubject: x\nContent-Type: message/rfc822\n\nTransfer-Encodin\r"
                           "\0\0\0\0\0\0\0\0\x01\0\0From: c@4\nCo";
    e = mail(std::string(misread, sizeof misread - 1), 3, 1);
    EXPECT_EQ(e.broken, "");
    EXPECT_EQ(e.members, std::vector<std::string>{"{1}"});

    // Not mail at all: GMime reads a message of no header.
    e = mail(std::string("\0\0\0binary", 9));
    EXPECT_EQ(e.broken, "");
}

TEST_F(Documents, WhatIsTakenForMail)
{
    const std::string headers = "From: ann@example.com\nTo: bob@example.com\nSubject: refund\n";
    const std::vector<std::pair<std::string, int>> table = {
        {headers + "\nbody\n", MAIL_MESSAGE},
        {"Return-Path: <a@b>\r\nReceived: from x\r\n\tby y\r\nFROM: a@b\r\nDATE: today\r\n\r\n", MAIL_MESSAGE},
        {"From ann@example.com Tue Nov 14 22:13:20 2023\n" + headers + "\nbody\n", MAIL_MBOX},
        {"From: ann@example.com\nMessage-ID: <1@b>\n\n", MAIL_MESSAGE},
        // A From field alone, or the other fields without it.
        {"From: ann@example.com\nX-Note: 1\n\n", MAIL_NONE},
        {"To: bob@example.com\nSubject: refund\nDate: today\n\n", MAIL_NONE},
        // Logs and text.
        {"2026-05-16 12:00:00 From: ann@example.com\nTo: bob\n\n", MAIL_NONE},
        {"ERROR: disk full\nWARN: retry\n\n", MAIL_NONE},
        {"From here on the card " + visa + " is void.\nIt was lost.\n\n", MAIL_NONE},
        {"From \n\n", MAIL_NONE},
        // Headers that do not end within what is given, begin with a
        // continuation, hold a NUL or a name with a space.
        {headers, MAIL_NONE},
        {" From: a@b\n" + headers + "\n", MAIL_NONE},
        {headers + std::string("X-Bin: \0\n\n", 10), MAIL_NONE},
        {headers + "Not a field: x\n\n", MAIL_NONE},
        {"", MAIL_NONE},
    };
    for (const auto &[head, kind] : table)
        EXPECT_EQ(mail_kind((const unsigned char *)head.data(), head.size()), kind) << head;
}

// ---------------------------------------------------------------------------
// All three

// Told to stop at any event, an extractor sends nothing more; a read that
// fails ends it too, without a message of its own.
TEST_F(Documents, StopAtOnce)
{
    std::string invoice = fixture("invoice.pdf"), letter = fixture("letter.docx"), box = fixture("inbox.mbox");
    if (invoice.empty() || letter.empty() || box.empty())
        GTEST_SKIP() << missing;
    std::string long_text;
    for (int i = 0; i < 10000; i++)
        long_text += para("paragraph " + std::to_string(i) + " of a long letter");
    std::string part = doc(long_text);
    const std::vector<std::pair<std::string, std::function<Extracted(long)>>> table = {
        {"pdf", [&](long at) { return pdf(invoice, at); }},
        {"office", [&](long at) { return office(part, 4093, at); }},
        {"mail", [&](long at) { return mail(box, 3, 4093, at); }},
    };
    for (const auto &[name, run] : table) {
        long events = run(-1).events;
        ASSERT_GT(events, 2) << name;
        for (long at = 0; at < events; at++) {
            Extracted e = run(at);
            EXPECT_EQ(e.result, EXTRACT_STOPPED) << name << ", stopped at event " << at;
            EXPECT_EQ(e.events, at + 1) << name;
            EXPECT_EQ(e.broken, "") << name;
        }
    }
    for (size_t at : {(size_t)0, part.size() / 2}) {
        Extracted e = office(part, 4093, -1, at);
        EXPECT_EQ(e.result, EXTRACT_STOPPED) << at;
        EXPECT_EQ(e.messages, std::vector<std::string>()) << at;
    }
    for (size_t at : {(size_t)0, box.size() / 2}) {
        Extracted e = mail(box, 3, 4093, -1, at);
        EXPECT_EQ(e.result, EXTRACT_STOPPED) << at;
        EXPECT_EQ(e.messages, std::vector<std::string>()) << at;
    }
}

// Extractions on several threads at once give what they give alone;
// poppler reports its faults for the whole process, and each goes to the
// extraction on whose thread it was met.
TEST_F(Documents, ExtractorsOnSeveralThreads)
{
    std::string good = fixture("invoice.pdf"), bad = fixture("damaged.pdf"), box = fixture("inbox.mbox"),
                letter = fixture("letter.docx");
    if (good.empty() || bad.empty() || box.empty() || letter.empty())
        GTEST_SKIP() << missing;
    std::string part = member_of(letter, "word/document.xml");
    const std::vector<std::function<Extracted()>> jobs = {
        [&] { return pdf(good); }, [&] { return pdf(bad); }, [&] { return mail(box, 3, 4093); },
        [&] { return office(part, 4093); }};
    std::vector<Extracted> want;
    for (const auto &job : jobs)
        want.push_back(job());
    ASSERT_EQ(want[1].messages.size(), 1u);
    for (int threads : {1, 4}) {
        std::vector<std::thread> pool;
        std::vector<int> wrong(threads);
        for (int t = 0; t < threads; t++)
            pool.emplace_back([&, t] {
                for (int i = 0; i < 20; i++) {
                    size_t j = (size_t)(t + i) % jobs.size();
                    wrong[t] += !(jobs[j]() == want[j]);
                }
            });
        for (std::thread &th : pool)
            th.join();
        for (int t = 0; t < threads; t++)
            EXPECT_EQ(wrong[t], 0) << threads << " threads, thread " << t;
    }
}

}  // namespace
