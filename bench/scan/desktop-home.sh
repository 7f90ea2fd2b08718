#!/bin/sh
# Writes a realistic Linux desktop home at ROOT/home: browser and Electron
# caches, Flatpak apps, developer caches, thumbnails, logs, crash reports and a
# Trash — next to the things no cleanup may offer: browser profiles, chat
# logs, documents, settings, keys and tokens.
#
#   bench/scan/desktop-home.sh ROOT
#
# ROOT/sensitive.lst lists those (home-relative, one a line): an offered item
# must never be one of them, lie inside one, or hold one.
set -eu

root=${1:?usage: desktop-home.sh ROOT}
home="$root/home"
mkdir -p "$home"

# COUNT files of KB kilobytes each in DIR (one split process, however many files).
blobs() {
    mkdir -p "$1"
    head -c $(($2 * $3 * 1024)) /dev/zero | (cd "$1" && split -b "${3}k" -a 5 - blob)
}
# One file of KB kilobytes.
file() {
    mkdir -p "$(dirname "$home/$1")"
    head -c $(($2 * 1024)) /dev/zero > "$home/$1"
}
secret() {
    mkdir -p "$(dirname "$home/$1")"
    printf '%s\n' "${2:-token=0123456789abcdef}" > "$home/$1"
}

ff=.mozilla/firefox/k3x9.default-release
# Browsers: Firefox keeps its cache in ~/.cache, the profile (history,
# cookies, passwords) in ~/.mozilla; Chrome its cache in ~/.cache and its
# GPU and shader caches beside the profile in ~/.config.
blobs "$home/.cache/mozilla/firefox/k3x9.default-release/cache2/entries" 2000 40
blobs "$home/.cache/mozilla/firefox/k3x9.default-release/startupCache" 4 512
for f in places.sqlite cookies.sqlite key4.db logins.json prefs.js sessionstore.jsonlz4; do
    file "$ff/$f" 2048
done
blobs "$home/.mozilla/firefox/Crash Reports/pending" 4 512
secret .mozilla/firefox/profiles.ini "[Profile0]"
blobs "$home/.cache/google-chrome/Default/Cache/Cache_Data" 1500 50
blobs "$home/.cache/google-chrome/Default/Code Cache/js" 300 20
blobs "$home/.config/google-chrome/Default/GPUCache" 2 512
blobs "$home/.config/google-chrome/ShaderCache" 16 512
blobs "$home/.config/google-chrome/GrShaderCache" 12 512
blobs "$home/.config/google-chrome/Crash Reports/completed" 6 512
for f in Cookies History "Login Data" Preferences Bookmarks "Web Data"; do
    file ".config/google-chrome/Default/$f" 1024
done

# Electron apps: their web caches, logs and crash dumps sit in ~/.config.
blobs "$home/.config/Code/Cache/Cache_Data" 800 50
blobs "$home/.config/Code/CachedData/1a2b3c" 300 100
blobs "$home/.config/Code/Code Cache/js" 1000 20
blobs "$home/.config/Code/logs/20261201T101010" 10 512
blobs "$home/.config/Code/Crashpad/completed" 2 512
secret .config/Code/User/settings.json '{"editor.fontSize": 14}'
file .config/Code/User/globalStorage/state.vscdb 4096
blobs "$home/.config/Slack/Cache/Cache_Data" 1200 50
blobs "$home/.config/Slack/Service Worker/CacheStorage" 300 100
blobs "$home/.config/Slack/logs" 6 512
file .config/Slack/Cookies 512
blobs "$home/.config/Slack/Local Storage/leveldb" 4 512
# A chat client without a web engine: its "logs" are the user's history.
blobs "$home/.config/hexchat/logs/Libera.Chat" 40 100

# Flatpak apps keep cache and config under ~/.var/app.
blobs "$home/.var/app/org.mozilla.firefox/cache/mozilla" 600 50
blobs "$home/.var/app/com.discordapp.Discord/config/discord/Cache/Cache_Data" 500 50
blobs "$home/.var/app/com.discordapp.Discord/config/discord/Local Storage/leveldb" 4 512
blobs "$home/.var/app/org.gnome.Maps/cache/tiles" 300 20

# Desktop caches.
blobs "$home/.cache/thumbnails/normal" 3000 10
blobs "$home/.cache/thumbnails/large" 500 40
blobs "$home/.cache/mesa_shader_cache" 150 100
blobs "$home/.cache/tracker3/files" 10 512
blobs "$home/.cache/fontconfig" 20 20

# Developer caches, with the credentials that live beside them.
blobs "$home/.cache/pip/http-v2" 500 100
blobs "$home/.npm/_cacache/content-v2" 2000 20
secret .npmrc "//registry.npmjs.org/:_authToken=npm_0123456789"
blobs "$home/.cache/yarn/v6" 1000 20
blobs "$home/.cargo/registry/cache/index.crates.io-6f17d22bba15001f" 300 100
blobs "$home/.cargo/registry/src/index.crates.io-6f17d22bba15001f" 300 100
secret .cargo/credentials.toml '[registry]
token = "cio0123456789"'
blobs "$home/.gradle/caches/modules-2" 500 100
secret .gradle/gradle.properties "signing.password=hunter2"
blobs "$home/.cache/huggingface/hub/models--org--model/blobs" 10 10240
secret .cache/huggingface/token "hf_0123456789"
blobs "$home/.cache/go-build" 1000 20

# Logs and the session's errors.
file .xsession-errors 1024
file .xsession-errors.old 2048
file .local/share/xorg/Xorg.0.log 300
file .local/share/xorg/Xorg.0.log.old 300

# The Trash: a video, a trashed hidden folder, a note.
file .local/share/Trash/files/old-video.mp4 51200
blobs "$home/.local/share/Trash/files/.npm" 500 20
file .local/share/Trash/files/notes.txt 8
mkdir -p "$home/.local/share/Trash/info"
for name in old-video.mp4 .npm notes.txt; do
    printf '[Trash Info]\nPath=%s\nDeletionDate=2026-11-30T10:00:00\n' "$home/$name" \
        > "$home/.local/share/Trash/info/$name.trashinfo"
done

# The user's own things.
file Documents/report.odt 2048
blobs "$home/Pictures/2026" 50 1024
file .local/share/recently-used.xbel 64
secret .ssh/id_ed25519 "-----BEGIN OPENSSH PRIVATE KEY-----"
secret .gnupg/private-keys-v1.d/key.key "(private-key)"
secret .local/share/keyrings/login.keyring "keyring"
file .config/dconf/user 256

cat > "$root/sensitive.lst" <<'LIST'
.mozilla/firefox/k3x9.default-release
.mozilla/firefox/profiles.ini
.config/google-chrome/Default/Cookies
.config/google-chrome/Default/History
.config/google-chrome/Default/Login Data
.config/google-chrome/Default/Preferences
.config/google-chrome/Default/Bookmarks
.config/google-chrome/Default/Web Data
.config/Code/User
.config/Slack/Cookies
.config/Slack/Local Storage
.config/hexchat/logs
.var/app/com.discordapp.Discord/config/discord/Local Storage
.npmrc
.cargo/credentials.toml
.gradle/gradle.properties
.cache/huggingface/token
Documents
Pictures
.local/share/recently-used.xbel
.ssh
.gnupg
.local/share/keyrings
.config/dconf
LIST
