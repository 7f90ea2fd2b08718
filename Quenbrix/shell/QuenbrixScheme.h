#pragma once

#include <string>
#include <string_view>

namespace qb {

inline constexpr const char* kSchemeName = "quenbrix";
inline constexpr const char* kSchemeErrorDomain = "quenbrix";
inline constexpr const char* kStartAddress = "quenbrix://tidy/index.html";

// What the "quenbrix" scheme answers for one URL: the file's bytes and MIME
// type, or an error code of the "quenbrix" domain (1, 403 or 404).
struct SchemeResponse {
    int errorCode = 0;
    std::string mimeType;
    std::string body;
    bool ok() const { return errorCode == 0; }
};

// Serves "quenbrix://<host><path>" from `resourceRoot`/<host><path>. Nothing
// outside the resource folder is ever read, symbolic links included.
SchemeResponse serveSchemeUrl(std::string_view url, const std::string& resourceRoot);

// By extension, compared exactly (lower case); everything else is octet-stream.
std::string_view mimeTypeFor(std::string_view path);

}  // namespace qb
