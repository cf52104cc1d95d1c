// Fonts and window icon looked for in the folders around the program.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "vyr/desk_guard/screen_fit.hpp"
#include "vyr/desk_guard/texts.hpp"
#include "vyr/trace.hpp"

namespace vyr::desk_guard {

namespace {

// Joins name onto folder with exactly one separator, adding one only when folder doesn't already
// end in one; on Windows either slash counts as a separator. Example: "fonts" and "a.ttf" give
// "fonts/a.ttf" off Windows and "fonts\a.ttf" on it, while "fonts/" and "a.ttf" give "fonts/a.ttf"
// on both.
QString join(const QString& folder, const QString& name) {
#ifdef _WIN32
    const bool has_sep = folder.endsWith(QLatin1Char('\\')) || folder.endsWith(QLatin1Char('/'));
    return has_sep ? folder + name : folder + QLatin1Char('\\') + name;
#else
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
#endif
}

// Turns a Qt path into a filesystem path: wide text on Windows, the file-name encoding from
// QFile::encodeName elsewhere. from_native performs the reverse, so listed entry names map back to
// the same files.
std::filesystem::path native_path(const QString& path) {
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString from_native(const std::filesystem::path::string_type& name) {
#ifdef _WIN32
    return QString::fromStdWString(name);
#else
    return QFile::decodeName(QByteArray::fromStdString(name));
#endif
}

// Compares native strings byte for byte, so case must match exactly. A name shorter than a suffix
// is rejected by the size check before compare can run past its start.
bool ends_with_icon_suffix(const std::filesystem::path::string_type& name) {
    for (const char* ending : texts::kIconNameEndings) {
        const std::filesystem::path::string_type suffix = std::filesystem::path(ending).native();
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    return false;
}

}  // namespace

// Keeps the caller's order and drops empty entries, paths that are not folders, and repeats. A
// repeat is an exact string match, so two spellings of the same folder both stay.
QStringList search_folders(const QStringList& candidates) {
    QStringList kept;
    for (const QString& folder : candidates) {
        if (folder.isEmpty() || !QFileInfo(folder).isDir() || kept.contains(folder)) continue;
        kept.append(folder);
    }
    return kept;
}

// Tries every kFontFiles name in every folder in turn. The returned list holds each existing file
// that was handed to the font database.
QStringList register_fonts(const QStringList& folders) {
    QStringList registered;
    for (const QString& folder : folders) {
        for (const char* font : texts::kFontFiles) {
            const QString path = join(folder, QString::fromUtf8(font));
            if (!QFileInfo(path).isFile()) continue;
            QFontDatabase::addApplicationFont(path);
            registered.append(path);
        }
    }
    return registered;
}

// For each folder, the fixed candidate names are tried first, then any listed entry that ends in
// an icon suffix. The first folder with a hit wins. A folder that cannot be listed ends the whole
// search with no path and sets the flag, even if later folders would match. listing_failed may be
// null.
std::optional<QString> find_icon_path(const QStringList& folders, bool* listing_failed) {
    if (listing_failed) *listing_failed = false;
    for (const QString& folder : folders) {
        for (const char* name : texts::kIconCandidates) {
            const QString path = join(folder, QString::fromUtf8(name));
            if (QFileInfo(path).isFile()) return path;
        }
        std::error_code ec;
        std::vector<std::filesystem::path::string_type> names;
        std::filesystem::directory_iterator it(native_path(folder), ec), end;
        // The error_code overloads record failures instead of throwing; the loop stops at the end
        // of the listing or at the first error.
        for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().native());
        if (ec) {
            if (listing_failed) *listing_failed = true;
            return std::nullopt;
        }
        // Code order: byte order of UTF-8 names is the order of their characters.
        std::sort(names.begin(), names.end());
        // Because the names were sorted first, the pick does not depend on the order in which the
        // folder listing returns entries.
        for (const auto& entry : names) {
            if (ends_with_icon_suffix(entry)) return join(folder, from_native(entry));
        }
    }
    return std::nullopt;
}

// Returns false and leaves the window untouched when the file holds no readable image.
bool apply_icon(QWidget* win, const QString& path) {
    const QIcon icon(path);
    // Qt 5 makes a non-null icon of any path; one without a single image that
    // could be read counts as null too.
    if (icon.isNull() || icon.availableSizes().isEmpty()) return false;
    win->setWindowIcon(icon);
    // Sets the application-wide default icon, but only when an application object exists.
    if (QCoreApplication::instance()) QGuiApplication::setWindowIcon(icon);
    return true;
}

// A failed listing and an unreadable icon file are each reported through the trace. When no icon
// is found at all, nothing is reported and the window keeps its current icon.
void load_window_icon(QWidget* win, const QStringList& folders) {
    bool listing_failed = false;
    const auto icon = find_icon_path(folders, &listing_failed);
    if (listing_failed) vyr::trace::report(texts::kTraceCategory, "icon search", "a folder could not be listed");
    if (icon && !apply_icon(win, *icon))
        vyr::trace::report(texts::kTraceCategory, "window icon", "no image in the icon file");
}

// Prefix plus app_key; an empty key is replaced by the fallback text.
QString app_user_model_id(const QString& app_key) {
    return QString::fromUtf8(texts::kAppUserModelIdPrefix) +
           (app_key.isEmpty() ? QString::fromUtf8(texts::kAppUserModelIdFallback) : app_key);
}

}  // namespace vyr::desk_guard
