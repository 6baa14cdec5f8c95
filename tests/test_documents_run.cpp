// --documents as a user runs it, on the PDFs, Office files and mail that
// tests/document_fixtures.py writes with reportlab, python-docx, openpyxl,
// odfpy and Python's email: exact standard output, standard error and exit
// status.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

#include "helpers.h"

namespace {

const std::string mc = "5425233430109903", amex = "378282246310005", discover = "6011000990139424",
                  jcb = "3529123456789011", diners = "30569309025904";

class DocumentsRun : public ThreadModes {
protected:
    static std::map<std::string, std::string> skipped;  // fixture -> why it is missing
    std::string missing;

    // Made once per build, under a lock, as the archives are.
    static void SetUpTestSuite()
    {
        skipped = make_fixtures(TARVIK_TESTS_DIR "/document_fixtures.py", TARVIK_DOCUMENT_FIXTURES_DIR);
    }

    static std::string at(const std::string &name) { return TARVIK_DOCUMENT_FIXTURES_DIR "/" + name; }

    // Whether the fixture could be made here; a test without it ends as
    // skipped, or fails where CI=true.
    bool have(const std::string &name)
    {
        if (access(at(name).c_str(), F_OK) == 0)
            return true;
        auto it = skipped.find(name);
        std::string why = name + ": " + (it != skipped.end() ? it->second : "the fixtures could not be made") + "\n";
        const char *ci = getenv("CI");
        if (ci && strcmp(ci, "true") == 0)
            ADD_FAILURE() << why;
        missing += why;
        return false;
    }

    RunResult run(const std::vector<std::string> &args, RunOptions opt = RunOptions())
    {
        opt.cwd = TARVIK_DOCUMENT_FIXTURES_DIR;
        return run_tarvik(args, opt);
    }
};

std::map<std::string, std::string> DocumentsRun::skipped;
THREAD_MODES(DocumentsRun);

std::string line(const std::string &path, const char *type, const std::string &number, long offset)
{
    return path + "\t" + type + "\t" + number + "\t" + std::to_string(offset) + "\n";
}

// Each form, with -b: every number found once, in its member, with its
// offset in that member's text; the halves of a number split between two
// cells, paragraphs or lines of every form stay apart.
TEST_P(DocumentsRun, EveryFormFoundOnceInItsMember)
{
    struct Case {
        std::string name, lines, err;
        long files;  // members searched
    };
    const std::vector<Case> table = {
        {"invoice.pdf",
         line("invoice.pdf{page 1}", "VISA", visa, 23) + line("invoice.pdf{page 2}", "DISCOVER", discover, 36) +
             line("invoice.pdf{page 3}", "JCB", jcb, 13),
         "", 3},
        {"letter.docx",
         line("letter.docx{word/document.xml}", "VISA", visa, 5) +
             line("letter.docx{word/document.xml}", "DISCOVER", discover, 94) +
             line("letter.docx{word/header1.xml}", "JCB", jcb, 7) +
             line("letter.docx{word/footer1.xml}", "DINERS_CLUB_CARTE_BLANCHE", diners, 7),
         "", 19},
        {"refunds.xlsx",
         line("refunds.xlsx{xl/worksheets/sheet1.xml}", "VISA", visa, 4) +
             line("refunds.xlsx{xl/worksheets/sheet1.xml}", "DISCOVER", discover, 39),
         "", 9},
        {"shared.xlsx",
         line("shared.xlsx{xl/sharedStrings.xml}", "MASTERCARD", mc, 4) +
             line("shared.xlsx{xl/worksheets/sheet1.xml}", "AMEX", amex, 10),
         "", 4},
        {"slides.pptx",
         line("slides.pptx{ppt/slides/slide1.xml}", "VISA", visa, 5) +
             line("slides.pptx{ppt/slides/slide1.xml}", "DISCOVER", discover, 69) +
             line("slides.pptx{ppt/notesSlides/notesSlide1.xml}", "JCB", jcb, 6),
         "", 4},
        {"letter.odt", line("letter.odt{styles.xml}", "JCB", jcb, 7) + line("letter.odt{content.xml}", "VISA", visa, 5),
         "", 5},
        {"sheet.ods", line("sheet.ods{content.xml}", "DISCOVER", discover, 18), "", 4},
        {"talk.odp", line("talk.odp{content.xml}", "MASTERCARD", mc, 6), "", 4},
        // The subject's encoded word, the quoted-printable body, the base64 attachment.
        {"refund.eml",
         line("refund.eml{1}", "JCB", jcb, 67) + line("refund.eml{1}{1}", "MASTERCARD", mc, 19) +
             line("refund.eml{1}{refunds.csv}", "VISA", visa, 14),
         "", 3},
        // A spreadsheet attached to the second message; a message attached to the third.
        {"inbox.mbox",
         line("inbox.mbox{1}{1}", "DISCOVER", discover, 24) +
             line("inbox.mbox{2}{refunds.xlsx}{xl/worksheets/sheet1.xml}", "VISA", visa, 4) +
             line("inbox.mbox{2}{refunds.xlsx}{xl/worksheets/sheet1.xml}", "DISCOVER", discover, 39) +
             line("inbox.mbox{3}{2}", "JCB", jcb, 67) + line("inbox.mbox{3}{2}{1}", "MASTERCARD", mc, 19) +
             line("inbox.mbox{3}{2}{refunds.csv}", "VISA", visa, 14),
         "", 18},
        // Documents inside containers, and inside a compressed file.
        {"box.zip",
         line("box.zip{mail/refund.eml}{1}", "JCB", jcb, 67) + line("box.zip{mail/refund.eml}{1}{1}", "MASTERCARD", mc, 19) +
             line("box.zip{mail/refund.eml}{1}{refunds.csv}", "VISA", visa, 14) +
             line("box.zip{invoice.pdf}{page 1}", "VISA", visa, 23),
         "", 4},
        {"invoice.pdf.gz", line("invoice.pdf.gz{invoice.pdf}{page 1}", "VISA", visa, 23), "", 1},
        // A message is a container: mail two containers deep is no more
        // opened, and its raw bytes show the subject's number alone.
        {"deep.zip", line("deep.zip{inner.zip}{refund.eml}", "JCB", jcb, 83), "", 1},
        // Damaged and encrypted: what can be read, one message each.
        {"damaged.pdf", line("damaged.pdf{page 1}", "VISA", visa, 23) + line("damaged.pdf{page 3}", "JCB", jcb, 13),
         "tarvik: Error reading document damaged.pdf; damaged PDF: page 2, byte 1607: Unknown operator 'Refund' (2 faults)\n",
         3},
        {"encrypted.pdf", "", "tarvik: Error reading document encrypted.pdf; PDF is encrypted; searched as a plain file\n", 1},
        {"truncated.pdf", "",
         "tarvik: Error reading document truncated.pdf; PDF cannot be read: Couldn't find trailer dictionary; searched as "
         "a plain file\n",
         1},
        {"broken-b64.eml",
         line("broken-b64.eml{1}", "JCB", jcb, 67) + line("broken-b64.eml{1}{1}", "MASTERCARD", mc, 19) +
             line("broken-b64.eml{1}{refunds.csv}", "VISA", visa, 14),
         "tarvik: Error reading document member broken-b64.eml{1}{refunds.csv}; broken base64 at byte 8 of the part\n", 3},
        {"truncated.eml",
         line("truncated.eml{1}", "JCB", jcb, 67) + line("truncated.eml{1}{1}", "MASTERCARD", mc, 19) +
             line("truncated.eml{1}{refunds.csv}", "VISA", visa, 14),
         "tarvik: Error reading document member truncated.eml{1}; the message is truncated\n", 3},
    };
    for (const Case &c : table) {
        if (!have(c.name))
            continue;
        SCOPED_TRACE(c.name);
        RunResult r = run({"--documents", "-b", c.name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(mask_clock(r.out), banner_text() + c.lines + summary_text(c.files, std::count(c.lines.begin(), c.lines.end(), '\n')));
    }
    if (!missing.empty())
        GTEST_SKIP() << missing;
}

// Without --documents a PDF and a message are their raw bytes, and an
// Office part its XML.
TEST_P(DocumentsRun, DecompressAloneOpensNoDocument)
{
    for (const char *name : {"invoice.pdf", "refund.eml", "shared.xlsx"})
        if (!have(name))
            GTEST_SKIP() << missing;
    RunResult r = run({"--decompress", "-f", "invoice.pdf"});
    EXPECT_EQ(mask_clock(r.out), banner_text() + summary_text(1, 0));
    r = run({"--decompress", "-f", "refund.eml"});
    EXPECT_EQ(mask_clock(r.out), banner_text() + "refund.eml\n" + summary_text(1, 1));
    // The XML's phonetic guide and a formula's text hold numbers too.
    r = run({"--decompress", "-b", "shared.xlsx"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(mask_clock(r.out), banner_text() + line("shared.xlsx{xl/sharedStrings.xml}", "VISA", "4917484589897107", 269) +
                                     line("shared.xlsx{xl/worksheets/sheet1.xml}", "AMEX", amex, 286) +
                                     line("shared.xlsx{xl/worksheets/sheet1.xml}", "AMEX", amex, 310) +
                                     summary_text(4, 3));
}

// -n leaves out the parts it names, as it does members of archives.
TEST_P(DocumentsRun, PartsLeftOutByTheirNames)
{
    if (!have("refund.eml"))
        GTEST_SKIP() << missing;
    RunResult r = run({"--documents", "-b", "-n", ".CSV", "refund.eml"});
    EXPECT_EQ(mask_clock(r.out), banner_text() + line("refund.eml{1}", "JCB", jcb, 67) +
                                     line("refund.eml{1}{1}", "MASTERCARD", mc, 19) + summary_text(2, 2));
}

// What mail expands to counts against the file's limit, the containers
// attached to it too: 200 MiB of zeros in a zip attached to a message is
// cut at 100 MiB, and the body is searched.
TEST_P(DocumentsRun, AttachmentsCountAgainstTheLimit)
{
    if (!have("bomb.eml"))
        GTEST_SKIP() << missing;
    RunResult r = run({"--documents", "bomb.eml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "tarvik: Cut archive member bomb.eml{1}{zeros.zip}{zeros.bin} after 104653024 bytes; bomb.eml has "
                     "expanded to 104857600 bytes, its limit; the rest of it is not searched\n");
    EXPECT_EQ(mask_clock_and_seconds(r.out), banner_text() + visa_line("bomb.eml{1}{1}") + "\n" + summary_text(3, 1));
}

// A parser that crashes costs its file only: one message, the file's raw
// bytes searched when nothing of it was, and the next file searched.
// tests/abort_shim makes poppler, expat and GMime abort on these.
TEST_P(DocumentsRun, AParserCrashCostsItsFileOnly)
{
    TempDir tree;
    for (const char *name : {"abort.pdf", "abort.docx", "abort.eml", "invoice.pdf"}) {
        if (!have(name))
            GTEST_SKIP() << missing;
        mkdir((tree / "d").c_str(), 0755);
        write_file(tree / "d/" + name, read_file(at(name)));
    }
    RunOptions opt;
    opt.env = preload_env(TARVIK_ABORT_SHIM);
    for (const char *name : {"abort.pdf", "abort.docx", "abort.eml"}) {
        SCOPED_TRACE(name);
        opt.cwd = tree.path;
        RunResult r = run_tarvik({"--documents", std::string("d/") + name, "-f"}, opt);
        bool plain = strcmp(name, "abort.docx") != 0;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, std::string("tarvik: Error reading document d/") + name + "; its decoder was ended by signal 6" +
                             (plain ? "; searched as a plain file" : "") + "\n");
    }
    // In a tree: one message for each, and the PDF after them is read.
    opt.cwd = tree.path;
    RunResult r = run_tarvik({"--documents", "-o", "log", "d"}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
    const std::vector<std::string> found = {"d/abort.eml\tMASTERCARD\t" + mc,
                                            "d/invoice.pdf{page 1}\tVISA\t" + visa,
                                            "d/invoice.pdf{page 2}\tDISCOVER\t" + discover,
                                            "d/invoice.pdf{page 3}\tJCB\t" + jcb};
    EXPECT_EQ(sorted_lines(read_file(tree / "log")), found);
}

// The parsers come from the module beside the program, or from
// ../libexec/tarvik, and only from a file that nobody else may change; without
// it a document is searched as it is, after a message.
TEST_P(DocumentsRun, TheParsersComeOnlyFromATrustedModule)
{
    if (!have("invoice.pdf"))
        GTEST_SKIP() << missing;
    TempDir dir;
    mkdir((dir / "bin").c_str(), 0755);
    ASSERT_EQ(system(("cp " TARVIK_BIN " " + dir / "bin/tarvik").c_str()), 0);
    RunOptions opt;
    opt.program = dir / "bin/tarvik";
    opt.cwd = TARVIK_DOCUMENT_FIXTURES_DIR;
    const std::string plain = "; searched as a plain file\n";
    RunResult r = run_tarvik({"--documents", "invoice.pdf"}, opt);
    EXPECT_EQ(r.err, "tarvik: Error reading document invoice.pdf; the document reader tarvik-documents.so is not "
                     "installed" + plain);
    EXPECT_EQ(mask_clock(r.out), banner_text() + summary_text(1, 0));

    std::string module = dir / "bin/tarvik-documents.so";
    ASSERT_EQ(system(("cp " + std::string(TARVIK_DOCUMENT_MODULE) + " " + module).c_str()), 0);
    chmod(module.c_str(), 0664);
    r = run_tarvik({"--documents", "invoice.pdf"}, opt);
    EXPECT_EQ(r.err, "tarvik: Error reading document invoice.pdf; the document reader tarvik-documents.so may be "
                     "changed by others: not loaded" + plain);

    // Installed: in ../libexec/tarvik.
    mkdir((dir / "libexec").c_str(), 0755);
    mkdir((dir / "libexec/tarvik").c_str(), 0755);
    ASSERT_EQ(rename(module.c_str(), (dir / "libexec/tarvik/tarvik-documents.so").c_str()), 0);
    chmod((dir / "libexec/tarvik/tarvik-documents.so").c_str(), 0644);
    r = run_tarvik({"--documents", "-f", "invoice.pdf"}, opt);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(mask_clock(r.out), banner_text() + "invoice.pdf{page 1}\ninvoice.pdf{page 2}\ninvoice.pdf{page 3}\n" +
                                     summary_text(3, 3));
}

// A stop ends a run inside a long mail file at once, its decoder killed.
TEST_P(DocumentsRun, StopEndsTheExtractionAtOnce)
{
    TempDir out;
    std::string message = "From a@b Tue Nov 14 22:13:20 2023\nFrom: a@example.com\nSubject: s\n\nbody\n";
    std::string box;
    while (box.size() < (16u << 20))
        box += message;
    write_file(out / "long.mbox", box);
    RunOptions opt = mid_scan(out / "long.mbox", SIGTERM);
    RunResult r = run_tarvik({"--documents", "-o", out / "log", out / "long.mbox"}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, stopped_by(SIGTERM));
    EXPECT_LT(r.after_signal, 1.0);
}

}  // namespace
