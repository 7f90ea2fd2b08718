#pragma once

#include "platform/Defaults.h"

namespace qb::prefs {

inline constexpr const char* kDevtools = "devtools";
inline constexpr const char* kDockVisible = "dockVisible";
inline constexpr const char* kTrashAll = "tidyTrashAll";
inline constexpr const char* kDeepClean = "tidyDeepClean";
inline constexpr const char* kFDABannerDismissed = "tidyFDABannerDismissed";
inline constexpr const char* kWindowFrame = "QuenbrixMainWindow";

// The first three default to true until a value is stored; the rest read false.
// The web inspector lets anyone at the keyboard run script with the bridge in
// reach; it is there only for whoever turns it on.
inline bool devtools(const Defaults& d) {
    return d.boolOr(kDevtools, false);
}
inline bool dockVisible(const Defaults& d) {
    return d.boolOr(kDockVisible, true);
}
inline bool trashAll(const Defaults& d) {
    return d.boolOr(kTrashAll, true);
}
inline bool deepClean(const Defaults& d) {
    return d.flag(kDeepClean);
}
inline bool fdaBannerDismissed(const Defaults& d) {
    return d.flag(kFDABannerDismissed);
}

}  // namespace qb::prefs
