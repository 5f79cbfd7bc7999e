#include "engine/package_repair.h"

#include <algorithm>

#include "engine/directory_manager.h"
#include "engine/package_parts.h"
#include "platform/platform.h"

namespace engine {

namespace {

constexpr wchar_t kStylesName[] = L"styles.xml";
constexpr wchar_t kMetaName[] = L"meta.xml";
constexpr wchar_t kManifestName[] = L"META-INF/manifest.xml";
constexpr wchar_t kMimetypeName[] = L"mimetype";
constexpr std::int64_t kMaxMimetypeBytes = 200;

bool IsXmlName(const std::wstring& name) {
    const std::string type = MediaTypeOf(name);
    return type == "text/xml" || type == "application/rdf+xml";
}

// The file's path below the folder for an archive name ('/' between folders).
std::wstring PathOf(const std::wstring& folder, const std::wstring& name) {
    std::wstring path = platform::WithTrailingSep(folder);
    for (wchar_t c : name) {
        path += c == L'/' ? platform::kSep : c;
    }
    return path;
}

bool WriteWholeFile(const std::wstring& path, const void* data, std::size_t size) {
    platform::SetNormal(path);
    platform::File out = platform::File::Create(path);
    if (!out.IsOpen()) {
        return false;
    }
    if (!out.Write(data, size)) {
        out.Close();
        platform::DeleteFileEvenIfReadOnly(path);
        return false;
    }
    return true;
}

// Checks one XML part in place. A well-formed part is not touched. A broken one is moved to
// the scratch file and written back completed; when that cannot be done it stays as it is.
XmlPartResult CheckPartInPlace(const std::wstring& path, const std::wstring& scratch,
                               const XmlPartOptions& options) {
    XmlPartResult checked = CheckXmlPart(path, options);
    if (checked.state == XmlPartState::WellFormed || checked.state == XmlPartState::Missing) {
        return checked;
    }
    if (checked.state == XmlPartState::Unusable) {
        platform::DeleteFileEvenIfReadOnly(path);
        return checked;
    }
    if (!platform::CopyFile(path, scratch, /*failIfExists=*/false)) {
        return checked;  // no room for the copy: the part goes as it was salvaged
    }
    platform::DeleteFileEvenIfReadOnly(path);
    XmlPartResult result = RewriteXmlPart(scratch, path, options);
    if (result.state == XmlPartState::WriteFailed) {
        platform::CopyFile(scratch, path, /*failIfExists=*/false);
        result = checked;
        result.state = XmlPartState::WriteFailed;
    }
    platform::DeleteFileEvenIfReadOnly(scratch);
    return result;
}

bool IsVersionText(const std::string& version) {
    return !version.empty() && std::all_of(version.begin(), version.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.';
    });
}

std::string ReadMimetype(const std::wstring& path) {
    platform::File in = platform::File::OpenRead(path);
    const std::int64_t size = in.IsOpen() ? in.Size() : -1;
    if (size <= 0 || size > kMaxMimetypeBytes) {
        return {};
    }
    std::vector<std::uint8_t> content(static_cast<std::size_t>(size));
    if (in.Read(content.data(), content.size()) != size) {
        return {};
    }
    return PlausibleMediaType(content);
}

}  // namespace

void CompletePackage(const std::wstring& folder, const std::wstring& scratch,
                     const XmlPartResult& content, CRecoveryReport& report) {
    report.NoteXmlRepaired(kContentPartName, content.repairedAt, content.totalBytes);
    switch (content.state) {
        case XmlPartState::Completed:
            report.NoteXmlCompleted(kContentPartName, content.keptBytes, content.totalBytes);
            break;
        case XmlPartState::Missing:
        case XmlPartState::Unusable:
            // An office program opens a package without a content part as an empty document.
            report.NotePartMissing(kContentPartName);
            break;
        default:
            break;
    }

    // The other XML parts, checked where they lie.
    XmlPartResult styles;
    XmlPartResult meta;
    XmlPartResult manifest;
    for (const std::wstring& name : PackageFiles(folder)) {
        if (name == kContentPartName || !IsXmlName(name)) {
            continue;
        }
        const XmlPartResult result =
            CheckPartInPlace(PathOf(folder, name), scratch, report.XmlOptionsFor(name));
        if (name == kManifestName) {
            manifest = result;
            continue;  // a manifest that is not sound is written anew below
        }
        if (HasTarget(result.state)) {
            report.NoteXmlRepaired(name, result.repairedAt, result.totalBytes);
        }
        if (result.state == XmlPartState::Completed) {
            report.NoteXmlCompleted(name, result.keptBytes, result.totalBytes);
        } else if (result.state == XmlPartState::Unusable) {
            report.NotePartMissing(name);
        }
        if (name == kStylesName) {
            styles = result;
        } else if (name == kMetaName) {
            meta = result;
        }
    }

    // A stand-in for every picture the text or the styles refer to that was not salvaged.
    std::vector<std::wstring> added;
    for (const XmlPartResult* part : {&content, static_cast<const XmlPartResult*>(&styles)}) {
        if (!HasTarget(part->state)) {
            continue;
        }
        for (const std::string& ref : part->pictureRefs) {
            // Archive names are read in the ANSI code page, byte for byte.
            const std::wstring name = platform::AnsiToWide(ref);
            const std::wstring path = PathOf(folder, name);
            if (platform::Exists(path) ||
                std::find(added.begin(), added.end(), name) != added.end()) {
                continue;
            }
            CreateFoldersForPath(path);
            const std::vector<std::uint8_t>& picture = PlaceholderPicture();
            if (WriteWholeFile(path, picture.data(), picture.size())) {
                report.NotePictureMissing(name);
                added.push_back(name);
            }
        }
    }

    // A part that a sound manifest lists but that was not salvaged is a loss too, although
    // nothing else may tell of it (a member whose local header was destroyed).
    const bool manifestSound = manifest.state == XmlPartState::WellFormed;
    if (manifestSound) {
        for (const std::string& listed : manifest.manifestPaths) {
            if (listed.empty() || listed.back() == '/') {
                continue;  // the root entry and folders
            }
            // Archive names are read in the ANSI code page, byte for byte.
            const std::wstring name = platform::AnsiToWide(listed);
            if (name != kManifestName && name != kMimetypeName &&
                !platform::IsRegularFile(PathOf(folder, name))) {
                report.NotePartMissing(name);
            }
        }
    }

    // The manifest: written anew when it was lost or broke, or when it does not list a file
    // of the package (a stand-in added here, a member whose name was hit): an office program
    // refuses a package with streams its manifest does not list.
    // The files the manifest speaks of: all but the mimetype and the manifest itself.
    std::vector<std::wstring> files = PackageFiles(folder);
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const std::wstring& name) {
                                   return name == kMimetypeName || name == kManifestName;
                               }),
                files.end());
    const auto& listed = manifest.manifestPaths;
    const bool rebuild =
        !manifestSound || std::any_of(files.begin(), files.end(), [&](const std::wstring& name) {
            return std::find(listed.begin(), listed.end(), platform::WideToAnsi(name)) ==
                   listed.end();
        });
    if (!rebuild) {
        return;
    }
    const std::wstring mimetypePath = PathOf(folder, kMimetypeName);
    std::string rootType = ReadMimetype(mimetypePath);
    if (rootType.empty()) {
        rootType = kTextMediaType;
        if (platform::IsFolder(mimetypePath) ||
            !WriteWholeFile(mimetypePath, rootType.data(), rootType.size())) {
            platform::DeleteFileEvenIfReadOnly(mimetypePath);
        }
    }
    std::string version;
    for (const XmlPartResult* part : {&content, static_cast<const XmlPartResult*>(&styles),
                                      static_cast<const XmlPartResult*>(&meta)}) {
        if (version.empty() && IsVersionText(part->officeVersion)) {
            version = part->officeVersion;
        }
    }
    const std::string text = ManifestText(rootType, files, version);
    const std::wstring manifestPath = PathOf(folder, kManifestName);
    CreateFoldersForPath(manifestPath);
    if (WriteWholeFile(manifestPath, text.data(), text.size())) {
        report.NotePartRebuilt(kManifestName);
    }
}

}  // namespace engine
