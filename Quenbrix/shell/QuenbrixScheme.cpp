/*
 * Answers "quenbrix" URLs by mapping the text after "://" onto a file below a resource folder and
 * returning the file's bytes with a MIME type taken from its extension. serveSchemeUrl cuts off
 * the query and fragment, percent-decodes once, and joins the result to the resolved root. It then
 * checks containment twice: first on the standardized path, then after links are resolved, so a
 * link that points out of the root is refused. Only regular files are read. Error code 1 means a
 * URL without "://" or an unusable root, 403 means a path outside the root, and 404 means a
 * missing or unreadable file.
 */
#include "shell/QuenbrixScheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <vector>

#include "platform/Files.h"

namespace qb {
namespace {

// Returns 0–15 for a hex digit of either case and -1 for anything else; percentDecode relies on
// that -1 to leave a malformed escape as typed.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-escapes are decoded exactly once; a malformed escape stays literal.
std::string percentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Two more characters must follow '%', and both must be hex: a "%4" at the very end, or
        // "%G1", is copied through unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// "quenbrix://host/path?query#fragment" → "host/path" (query and fragment ignored).
std::optional<std::string> relativePathOf(std::string_view url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    auto rest = url.substr(schemeEnd + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    return percentDecode(rest);
}

// Compares whole components: with root "/res", "/res/a" is inside but "/resources" is not. The
// root "/" serves as its own prefix, so no "//" is required.
bool isInside(const std::string& path, const std::string& root) {
    return path == root || path.starts_with(root == "/" ? root : root + "/");
}

std::optional<std::string> readRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> contents;
    struct stat info {};
    // Folders, devices and pipes may be opened, but their bytes are never read; only a regular
    // file yields contents.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::string bytes;
        bytes.reserve(static_cast<size_t>(info.st_size));
        std::array<char, 65536> buffer{};
        ssize_t got = 0;
        while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
            bytes.append(buffer.data(), static_cast<size_t>(got));
        }
        // A read error ends the loop with -1 and leaves contents empty, so a partly read file is
        // reported as missing rather than returned truncated.
        if (got == 0) contents = std::move(bytes);
    }
    ::close(fd);
    return contents;
}

}  // namespace

std::string_view mimeTypeFor(std::string_view path) {
    // npos + 1 wraps to 0, so a path with no slash is taken whole. Example: "tidy/index.html"
    // gives "index.html" and extension "html", while "a.tar.gz" gives "gz" and octet-stream.
    const auto name = path.substr(path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    const auto extension =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (extension == "html") return "text/html";
    if (extension == "js") return "application/javascript";
    if (extension == "css") return "text/css";
    if (extension == "png") return "image/png";
    if (extension == "svg") return "image/svg+xml";
    if (extension == "json") return "application/json";
    return "application/octet-stream";
}

SchemeResponse serveSchemeUrl(std::string_view url, const std::string& resourceRoot) {
    const auto relative = relativePathOf(url);
    if (!relative || resourceRoot.empty()) return {1, {}, {}};
    // A decoded "%00" would end the path early at the C-string calls below, so it is refused
    // outright.
    if (relative->find('\0') != std::string::npos) return {404, {}, {}};

    const auto root = realPath(standardPath(resourceRoot));
    if (!root) return {1, {}, {}};
    const std::string requested = *root + "/" + *relative;
    const std::string standardized = standardPath(requested);
    // First check, on the standardized path before links are resolved.
    if (!isInside(standardized, *root)) return {403, {}, {}};
    const auto file = realPath(standardized);
    if (!file) return {404, {}, {}};
    // Second check, after realPath: a link that sits inside the root but leads out of it is caught
    // here.
    if (!isInside(*file, *root)) return {403, {}, {}};

    auto body = readRegularFile(*file);
    if (!body) return {404, {}, {}};
    // The type comes from the requested name, not from the resolved file, so a link is served with
    // the extension it was asked by.
    return {0, std::string(mimeTypeFor(requested)), std::move(*body)};
}

}  // namespace qb
