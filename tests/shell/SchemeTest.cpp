#include <gtest/gtest.h>

#include "shell/QuenbrixScheme.h"
#include "support/TempDir.h"

namespace qb {
namespace {

class SchemeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resources = dir.makeFolder("App/resources");
        dir.write("App/resources/tidy/index.html", "<!doctype html>");
        dir.write("App/resources/tidy/js/app.js", "let x;");
        dir.write("App/resources/tidy/font.woff2", "font");
        dir.write("App/resources/tidy/PAGE.HTML", "caps");
        dir.write("App/resources/tidy/name with space.css", "a{}");
        dir.write("App/secret.txt", "outside");
        dir.symlink("App/resources/tidy/escape.js", dir / "App/secret.txt");
        // A relative target, resolved from the link's own folder to js/app.js, so it stays inside.
        dir.symlink("App/resources/tidy/inside.js", "js/app.js");
        dir.symlink("App/resources/tidy/outfolder", dir / "App");
    }
    test::TempDir dir;
    std::string resources;
};

TEST_F(SchemeTest, ServesFilesBelowTheResourceFolderAndNothingElse) {
    const struct {
        const char* url;
        int code;
        const char* mime;
    } cases[] = {
        {"quenbrix://tidy/index.html", 0, "text/html"},
        {"quenbrix://tidy/index.html?x=1#top", 0, "text/html"},
        {"quenbrix://tidy/js/app.js", 0, "application/javascript"},
        {"quenbrix://tidy/font.woff2", 0, "application/octet-stream"},
        {"quenbrix://tidy/PAGE.HTML", 0, "application/octet-stream"},
        {"quenbrix://tidy/name%20with%20space.css", 0, "text/css"},
        {"quenbrix://tidy/inside.js", 0, "application/javascript"},
        {"quenbrix://tidy/../../secret.txt", 403, ""},
        {"quenbrix://tidy/%2e%2e/%2e%2e/secret.txt", 403, ""},
        {"quenbrix://tidy/escape.js", 403, ""},
        {"quenbrix://tidy/outfolder/secret.txt", 403, ""},
        {"quenbrix://tidy/missing.html", 404, ""},
        {"quenbrix://tidy/js", 404, ""},
        {"quenbrix://tidy/index.html%00.png", 404, ""},
        {"not a url", 1, ""},
    };
    for (const auto& c : cases) {
        const auto response = serveSchemeUrl(c.url, resources);
        EXPECT_EQ(response.errorCode, c.code) << c.url;
        // Only successful responses carry a MIME type to compare.
        if (c.code == 0) {
            EXPECT_EQ(response.mimeType, c.mime) << c.url;
        }
    }
    EXPECT_EQ(serveSchemeUrl("quenbrix://tidy/index.html", resources).body, "<!doctype html>");
}

TEST_F(SchemeTest, NoResourceFolderIsCodeOne) {
    EXPECT_EQ(serveSchemeUrl("quenbrix://tidy/index.html", "").errorCode, 1);
    EXPECT_EQ(serveSchemeUrl("quenbrix://tidy/index.html", dir / "nowhere").errorCode, 1);
}

TEST(MimeType, ByExactLowerCaseExtension) {
    // Matching is case sensitive on the final name's extension: "a.Js" and "PAGE.HTML" fall back
    // to octet-stream, as does a dot that appears only in a folder name.
    const std::pair<const char*, const char*> cases[] = {
        {"a.html", "text/html"},
        {"a.js", "application/javascript"},
        {"a.css", "text/css"},
        {"a.png", "image/png"},
        {"a.svg", "image/svg+xml"},
        {"a.json", "application/json"},
        {"Makefile", "application/octet-stream"},
        {"dir.js/file", "application/octet-stream"},
        {"a.Js", "application/octet-stream"},
    };
    for (const auto& [path, mime] : cases) EXPECT_EQ(mimeTypeFor(path), mime) << path;
}

}  // namespace
}  // namespace qb
