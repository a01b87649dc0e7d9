// Build-time tool: packs the page files into a C++ source that holds each one
// compressed with Brotli, and the content policy whose script-src carries the
// SHA-256 digests of the page's scripts.
//
// usage: plumora_pack_pages OUT.cpp POLICY DIR FILE... --scripts SCRIPT...
// The names are relative to DIR, the scripts in the order the page runs them
// (the build takes both lists from frontend/manifest.txt). POLICY: the content
// policy's text, SCRIPT_DIGESTS standing for the scripts' digests. index.html
// gets the scripts' tags in place of its PAGE_SCRIPTS comment. The page tests'
// server does the same from the same files.

#include <brotli/encode.h>
#include <glib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return static_cast<bool>(in) || in.eof();
}

std::string mime_type(const std::string& name) {
    auto ends = [&](const char* ext) {
        std::string e(ext);
        return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".html")) return "text/html";
    if (ends(".js")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

std::string sha256_base64(const std::string& data) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(data.data()),
                      static_cast<gssize>(data.size()));
    guint8 digest[32];
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, len);
    std::string out(b64);
    g_free(b64);
    return out;
}

// The scripts' tags, in order, in place of the marker line of index.html (at
// the marker's indentation); false when the page has no marker.
bool put_script_tags(std::string& html, const std::vector<std::string>& scripts) {
    const std::string mark = "<!-- PAGE_SCRIPTS -->";
    const std::size_t at = html.find(mark);
    if (at == std::string::npos) return false;
    const std::size_t line = html.rfind('\n', at) + 1;  // 0 (npos + 1) on the first line
    const std::string indent = html.substr(line, at - line);
    std::string tags;
    for (const std::string& script : scripts) {
        if (!tags.empty()) tags += "\n" + indent;
        tags += "<script src=\"" + script + "\" defer></script>";
    }
    html.replace(at, mark.size(), tags);
    return true;
}

}  // namespace

// The policy with the digests in place; no quote or backslash may need escaping
// in the generated string (the file is the project's own).
std::string policy_text(std::string policy, const std::string& digests) {
    const std::string mark = "SCRIPT_DIGESTS";
    const std::size_t at = policy.find(mark);
    if (at != std::string::npos) policy.replace(at, mark.size(), digests);
    return policy;
}

int main(int argc, char** argv) {
    std::vector<std::string> files, scripts;
    for (int i = 4, kind = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--scripts" && kind == 0) {
            kind = 1;
            continue;
        }
        (kind == 0 ? files : scripts).push_back(argv[i]);
    }
    if (argc < 4 || scripts.empty()) {
        std::fprintf(stderr, "usage: %s OUT.cpp POLICY DIR FILE... --scripts SCRIPT...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> inputs = files;
    inputs.insert(inputs.end(), scripts.begin(), scripts.end());
    std::string policy;
    if (!read_file(argv[2], policy)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    while (!policy.empty() && (policy.back() == '\n' || policy.back() == '\r')) policy.pop_back();
    const std::string dir = argv[3];
    std::ostringstream src;
    src << "// Generated at build time from the page files; do not edit.\n"
        << "#include \"platform/gtk/page_table.hpp\"\n\nnamespace plumora::gtk {\nnamespace {\n";
    std::vector<std::string> names;
    std::vector<std::size_t> raw_sizes, packed_sizes;
    std::string script_digests;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string& name = inputs[i];
        const bool script = i >= files.size();
        std::string raw;
        if (!read_file(dir + "/" + name, raw)) {
            std::fprintf(stderr, "cannot read %s/%s\n", dir.c_str(), name.c_str());
            return 1;
        }
        if (name == "index.html" && !put_script_tags(raw, scripts)) {
            std::fprintf(stderr, "%s/index.html has no <!-- PAGE_SCRIPTS --> line\n", dir.c_str());
            return 1;
        }
        std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(raw.size()) + 64);
        std::size_t packed_size = packed.size();
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                   raw.size(), reinterpret_cast<const std::uint8_t*>(raw.data()),
                                   &packed_size, packed.data())) {
            std::fprintf(stderr, "cannot compress %s\n", name.c_str());
            return 1;
        }
        if (script) {
            if (!script_digests.empty()) script_digests += ' ';
            script_digests += "'sha256-" + sha256_base64(raw) + "'";
        }
        src << "const unsigned char page_" << names.size() << "[] = {";
        for (std::size_t b = 0; b < packed_size; ++b) {
            if (b % 20 == 0) src << "\n ";
            src << ' ' << static_cast<unsigned>(packed[b]) << ',';
        }
        src << "\n};\n";
        names.push_back(name);
        raw_sizes.push_back(raw.size());
        packed_sizes.push_back(packed_size);
    }
    src << "}  // namespace\n\nconst PageEntry PAGE_TABLE[] = {\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        src << "    {\"/" << names[i] << "\", \"" << mime_type(names[i]) << "\", page_" << i << ", "
            << packed_sizes[i] << ", " << raw_sizes[i] << "},\n";
    }
    src << "};\nconst std::size_t PAGE_COUNT = " << names.size() << ";\n\n"
        << "const char CONTENT_POLICY[] =\n    \"" << policy_text(policy, script_digests)
        << "\";\n\n}  // namespace plumora::gtk\n";

    const std::string out_path = argv[1];
    const std::string tmp = out_path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << src.str();
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), out_path.c_str()) != 0) {
        std::perror("rename");
        return 1;
    }
    return 0;
}
