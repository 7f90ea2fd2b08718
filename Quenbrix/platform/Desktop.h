#pragma once

#include <string>
#include <vector>

namespace qb {

// The desktop's shared services: opening things, revealing them, the
// clipboard, previews, and the few window-level effects native code may ask for.
class Desktop {
  public:
    virtual ~Desktop() = default;
    virtual void openUrl(const std::string& url) = 0;
    virtual void openPath(const std::string& path) = 0;
    // Shows the items selected in a file-manager window.
    virtual void reveal(const std::vector<std::string>& paths) = 0;
    virtual void setClipboard(const std::string& text) = 0;
    // Files on the clipboard, one path a line as text. A desktop that can also
    // offer them as file URIs does, so a name that is not UTF-8 pastes exactly.
    virtual void copyPaths(const std::vector<std::string>& paths) {
        std::string text;
        for (const auto& path : paths) {
            if (!text.empty()) text += '\n';
            text += path;
        }
        setClipboard(text);
    }
    virtual void preview(const std::string& path) = 0;
    // A short note at the bottom of the main window; safe from any thread.
    virtual void toast(const std::string& message) = 0;
    // Starts a program that outlives us (not waited for); false when it could not start.
    virtual bool startDetached(const std::string& path, const std::vector<std::string>& args) = 0;
    // Ends the application once the current event has been handled.
    virtual void terminate() = 0;
};

}  // namespace qb
