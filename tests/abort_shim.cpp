// Preloaded into a run to crash the document parsers as a hostile file
// might: poppler aborts loading a PDF whose bytes hold TARVIK-ABORT, expat
// parsing a piece of XML that holds it, and GMime reading a message whose
// subject holds it. Nothing is linked: each real function is found at its
// first call, in the library the decoder loaded for the module.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

static const char marker[] = "TARVIK-ABORT";

static bool marked(const void *bytes, long len)
{
    return bytes && len > 0 && memmem(bytes, (size_t)len, marker, sizeof marker - 1);
}

static void *real(const char *library, const char *name)
{
    void *lib = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    void *f = lib ? dlsym(lib, name) : nullptr;
    if (!f)
        abort();
    return f;
}

extern "C" {

// poppler::document::load_from_raw_data(const char *, int, const std::string &, const std::string &)
void *_ZN7poppler8document18load_from_raw_dataEPKciRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEESA_(
    const char *data, int len, const void *owner, const void *user)
{
    typedef void *(*load_fn)(const char *, int, const void *, const void *);
    static load_fn load = (load_fn)real(
        "libpoppler-cpp.so.0", "_ZN7poppler8document18load_from_raw_dataEPKciRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEESA_");
    if (marked(data, len))
        abort();
    return load(data, len, owner, user);
}

int XML_Parse(void *parser, const char *s, int len, int final)
{
    typedef int (*parse_fn)(void *, const char *, int, int);
    static parse_fn parse = (parse_fn)real("libexpat.so.1", "XML_Parse");
    if (marked(s, len))
        abort();
    return parse(parser, s, len, final);
}

void *g_mime_parser_construct_message(void *parser, void *options)
{
    typedef void *(*construct_fn)(void *, void *);
    typedef const char *(*subject_fn)(void *);
    static construct_fn construct = (construct_fn)real("libgmime-3.0.so.0", "g_mime_parser_construct_message");
    static subject_fn subject = (subject_fn)real("libgmime-3.0.so.0", "g_mime_message_get_subject");
    void *message = construct(parser, options);
    const char *s = message ? subject(message) : nullptr;
    if (s && strstr(s, marker))
        abort();
    return message;
}
}
