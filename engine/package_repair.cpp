#include "engine/package_repair.h"

#include <algorithm>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "engine/directory_manager.h"
#include "engine/package_parts.h"
#include "platform/platform.h"

namespace engine {

namespace {

constexpr wchar_t kMetaName[] = L"meta.xml";
constexpr wchar_t kManifestName[] = L"META-INF/manifest.xml";
constexpr wchar_t kMetadataName[] = L"manifest.rdf";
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

// An archive name's bytes, as the packing will write them.
std::string ArchiveName(const std::wstring& name) {
    return platform::WideToAnsi(name);
}

// A manifest lists every file but the mimetype member and what lies in META-INF (the manifest
// itself, signatures): those need no entry.
bool NeedsNoEntry(const std::string& name) {
    return name == "mimetype" || name.rfind("META-INF/", 0) == 0;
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

// Moves a file within the workspace (a copy, then the original goes).
bool MoveFile(const std::wstring& from, const std::wstring& to) {
    CreateFoldersForPath(to);
    if (!platform::CopyFile(from, to, /*failIfExists=*/true)) {
        return false;
    }
    platform::DeleteFileEvenIfReadOnly(from);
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

// What the package holds, by archive name: its files, and its folder entries.
class PackageContents {
public:
    PackageContents(const std::wstring& folder, const PackageEvidence& evidence) {
        for (const std::wstring& name : PackageFiles(folder)) {
            files_.insert(ArchiveName(name));
        }
        all_ = files_;
        for (const std::wstring& entry : evidence.folderEntries) {
            if (platform::IsFolder(PathOf(folder, entry))) {
                all_.insert(ArchiveName(entry));
            }
        }
    }

    // A manifest path: "/" (the package), a folder ("Object 1/"), which the package holds
    // when anything lies in it, or a file.
    bool Holds(const std::string& path) const {
        if (path == "/") {
            return true;
        }
        if (!path.empty() && path.back() == '/') {
            const auto it = all_.lower_bound(path);
            return it != all_.end() && it->compare(0, path.size(), path) == 0;
        }
        return files_.count(path) != 0;
    }
    const std::set<std::string>& Files() const { return files_; }

private:
    std::set<std::string> files_;
    std::set<std::string> all_;
};

// ---------------------------------------------------------------------------------------
// Names a manifest cannot carry

void NoteFilesLeftOut(const std::wstring& path, const std::wstring& relative,
                      CRecoveryReport& report) {
    std::vector<platform::DirEntry> entries;
    if (!platform::ListFolder(platform::WithTrailingSep(path), entries)) {
        return;
    }
    for (const platform::DirEntry& entry : entries) {
        const std::wstring below = platform::WithTrailingSep(path) + entry.name;
        const std::wstring name = relative + L"/" + entry.name;
        if (entry.isFolder) {
            NoteFilesLeftOut(below, name, report);
        } else if (!entry.isLink && platform::IsRegularFile(below)) {
            report.NoteLeftOut(ShownName(name));
        }
    }
}

// Folders deeper than the walks go are taken out, and every file in them named. True when
// there was one.
bool LeaveOutTooDeep(const std::wstring& folder, const std::wstring& relative, int depth,
                     CRecoveryReport& report) {
    std::vector<platform::DirEntry> entries;
    if (!platform::ListFolder(platform::WithTrailingSep(folder), entries)) {
        return false;
    }
    bool found = false;
    for (const platform::DirEntry& entry : entries) {
        if (!entry.isFolder) {
            continue;
        }
        const std::wstring path = platform::WithTrailingSep(folder) + entry.name;
        const std::wstring name = relative.empty() ? entry.name : relative + L"/" + entry.name;
        if (depth > kMaxPackageDepth) {
            NoteFilesLeftOut(path, name, report);
            CDirectoryManager::DeleteDirectoryTree(path);
            found = true;
        } else {
            found = LeaveOutTooDeep(path, name, depth + 1, report) || found;
        }
    }
    return found;
}

// Every file's name becomes one a manifest can carry: a name that is no UTF-8 (written in an
// old code page, or hit by damage) is stored under its UTF-8 form, the same characters as the
// log shows them; a name with a control character in it, which no XML can hold, is left out.
// True when a name was changed or a file left out.
bool MakeNamesListable(const std::wstring& folder, CRecoveryReport& report) {
    bool changed = LeaveOutTooDeep(folder, L"", 1, report);
    for (const std::wstring& name : PackageFiles(folder)) {
        if (IsListableName(ArchiveName(name))) {
            continue;
        }
        const std::wstring path = PathOf(folder, name);
        const std::wstring shown = ShownName(name);
        const std::wstring utf8Name = platform::AnsiToWide(platform::ToNative(name));
        const std::wstring utf8Path = PathOf(folder, utf8Name);
        if (IsListableName(ArchiveName(utf8Name)) && !platform::Exists(utf8Path) &&
            MoveFile(path, utf8Path)) {
            report.NoteRenamed(shown);
            changed = true;
            continue;
        }
        platform::DeleteFileEvenIfReadOnly(path);
        report.NoteLeftOut(shown);
        changed = true;
    }
    return changed;
}

// ---------------------------------------------------------------------------------------
// The manifest

// The manifest:file-entry of every folder that holds a sub-document (an embedded chart or
// formula): the office program reads the kind of object from it. Their content.xml tells it.
std::vector<std::pair<std::string, std::string>> SubDocumentEntries(
    const std::wstring& folder, const PackageContents& contents) {
    std::vector<std::pair<std::string, std::string>> entries;
    const std::string content = ArchiveName(kContentPartName);
    for (const std::string& file : contents.Files()) {
        if (file.size() <= content.size() + 1 ||
            file.compare(file.size() - content.size(), content.size(), content) != 0 ||
            file[file.size() - content.size() - 1] != '/') {
            continue;
        }
        const std::string path = file.substr(0, file.size() - content.size());
        const SubDocumentKind kind =
            ReadSubDocumentKind(PathOf(folder, platform::AnsiToWide(file)));
        if (!kind.mediaType.empty()) {
            entries.emplace_back(
                path, ManifestEntryXml(path, kind.mediaType,
                                       IsVersionText(kind.version) ? kind.version : std::string()));
        }
    }
    return entries;
}

// The manifest written anew: every entry of the salvaged one whose path the package holds,
// as it was (encryption data, versions and media types included), then an entry for every
// sub-document folder and file that none of them lists.
std::string RebuiltManifest(const std::wstring& folder, const SalvagedManifest& salvaged,
                            const PackageContents& contents, const std::string& rootType,
                            const std::string& version) {
    // The root declares what the salvaged root declared, so that its entries keep their
    // meaning, and the "manifest" prefix that entries made here use.
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest";
    const std::string declaration = std::string(" xmlns:manifest=\"") + kManifestNamespace + '"';
    if (!salvaged.found || salvaged.rootAttributes.find(" xmlns:manifest=") == std::string::npos) {
        out += declaration;
    }
    if (salvaged.found) {
        out += salvaged.rootAttributes;
    } else if (!version.empty()) {
        out += " manifest:version=\"" + version + '"';
    }
    out += ">\n";

    std::set<std::string> listed;
    const ManifestEntry* root = salvaged.Find("/");
    out += ' ' + (root != nullptr ? root->xml : ManifestEntryXml("/", rootType, version)) + '\n';
    listed.insert("/");
    for (const ManifestEntry& entry : salvaged.entries) {
        if (entry.path != "/" && contents.Holds(entry.path)) {
            out += ' ' + entry.xml + '\n';
            listed.insert(entry.path);
        }
    }
    std::vector<std::pair<std::string, std::string>> added;
    for (auto& [path, xml] : SubDocumentEntries(folder, contents)) {
        if (listed.insert(path).second) {
            added.emplace_back(path, std::move(xml));
        }
    }
    for (const std::string& file : contents.Files()) {
        if (!NeedsNoEntry(file) && listed.insert(file).second) {
            added.emplace_back(file,
                               ManifestEntryXml(file, MediaTypeOf(platform::AnsiToWide(file)), ""));
        }
    }
    std::sort(added.begin(), added.end());
    for (const auto& [path, xml] : added) {
        out += ' ' + xml + '\n';
    }
    out += "</manifest:manifest>\n";
    return out;
}

// True when every file of the package that needs an entry has one.
bool ListsEveryFile(const SalvagedManifest& manifest, const PackageContents& contents) {
    return std::all_of(contents.Files().begin(), contents.Files().end(),
                       [&](const std::string& file) {
                           return NeedsNoEntry(file) || manifest.Find(file) != nullptr;
                       });
}

}  // namespace

SalvagedManifest ReadSalvagedManifest(const std::wstring& folder, const CRecoveryReport& report) {
    // Bytes that came out of a damaged stream after a known point are not the manifest's.
    const std::int64_t untrusted = report.XmlOptionsFor(kManifestName).untrustedFrom;
    const std::int64_t trusted = untrusted >= 0 && untrusted != kDamageNotLocated ? untrusted : -1;
    return ReadManifest(PathOf(folder, kManifestName), trusted);
}

bool CarriedAsIs(const std::wstring& name, const SalvagedManifest& manifest,
                 const PackageEvidence& evidence) {
    return manifest.IsEncrypted(ArchiveName(name)) || evidence.recordedEmpty.count(name) != 0;
}

void CompletePackage(const std::wstring& folder, const std::wstring& scratch,
                     const XmlPartResult& content, CRecoveryReport& report) {
    CompletePackage(folder, scratch, content, report, PackageEvidence{},
                    ReadSalvagedManifest(folder, report));
}

void CompletePackage(const std::wstring& folder, const std::wstring& scratch,
                     const XmlPartResult& content, CRecoveryReport& report,
                     const PackageEvidence& evidence, const SalvagedManifest& manifest) {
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

    // The other XML parts, checked where they lie; the manifest is read on its own.
    XmlPartResult styles;
    XmlPartResult meta;
    for (const std::wstring& name : PackageFiles(folder)) {
        if (name == kContentPartName || name == kManifestName || !IsXmlName(name) ||
            CarriedAsIs(name, manifest, evidence)) {
            continue;
        }
        const XmlPartResult result =
            CheckPartInPlace(PathOf(folder, name), scratch, report.XmlOptionsFor(name));
        if (HasTarget(result.state)) {
            report.NoteXmlRepaired(name, result.repairedAt, result.totalBytes);
        }
        if (result.state == XmlPartState::Completed) {
            report.NoteXmlCompleted(name, result.keptBytes, result.totalBytes);
        } else if (result.state == XmlPartState::Unusable) {
            report.NotePartMissing(name);
        }
        if (name == kStylesPartName) {
            styles = result;
        } else if (name == kMetaName) {
            meta = result;
        }
    }

    const bool renamed = MakeNamesListable(folder, report);

    // Whether a part the package lacks was ever in it. The salvage may have accounted for
    // every byte of the file; a sound manifest lists every file the package had.
    const auto wasInPackage = [&](const std::wstring& name) {
        return evidence.namesSeen.count(name) != 0 || manifest.Find(ArchiveName(name)) != nullptr ||
               (!evidence.accountedFor && !manifest.wellFormed);
    };

    // A stand-in for every picture the text or the styles refer to that was in the package
    // but not salvaged; never for a reference the document always lacked.
    std::vector<std::wstring> added;
    for (const XmlPartResult* part : {&content, static_cast<const XmlPartResult*>(&styles)}) {
        if (!HasTarget(part->state)) {
            continue;
        }
        for (const std::string& ref : part->pictureRefs) {
            // Archive names are read in the ANSI code page, byte for byte.
            const std::wstring name = platform::AnsiToWide(ref);
            const std::wstring path = PathOf(folder, name);
            if (platform::Exists(path) || !wasInPackage(name) ||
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

    // Metadata that names a metadata file the package lost keeps an office program from
    // opening the document: those statements go. Nothing is pruned from a package that lost
    // nothing.
    const std::wstring metadataPath = PathOf(folder, kMetadataName);
    if (!evidence.accountedFor && platform::IsRegularFile(metadataPath) &&
        !CarriedAsIs(kMetadataName, manifest, evidence)) {
        const PackageContents before(folder, evidence);
        std::vector<std::string> pruned;
        // Only metadata files are read when the document is opened; what is said of another
        // lost part (the content part) does no harm and stays as the document had it.
        PruneMetadataManifest(
            metadataPath,
            [&](const std::string& part) {
                return MediaTypeOf(platform::AnsiToWide(part)) != "application/rdf+xml" ||
                       before.Holds(part);
            },
            pruned);
        for (const std::string& part : pruned) {
            report.NotePartMissing(ShownName(platform::AnsiToWide(part)));
        }
    }

    // A part that the manifest lists but that was not salvaged is a loss too, although
    // nothing else may tell of it (a member whose local header was destroyed), unless the
    // salvage accounted for the whole file: then the document never had it.
    PackageContents contents(folder, evidence);
    if (!evidence.accountedFor) {
        for (const ManifestEntry& entry : manifest.entries) {
            const std::wstring name = platform::AnsiToWide(entry.path);
            if (entry.path.empty() || entry.path.back() == '/' || name == kManifestName ||
                name == kMimetypeName || contents.Holds(entry.path)) {
                continue;  // the root entry, folders, and what is there
            }
            report.NotePartMissing(name);
        }
    }

    // The mimetype member tells the package's type in its first bytes.
    const std::wstring mimetypePath = PathOf(folder, kMimetypeName);
    std::string rootType = ReadMimetype(mimetypePath);
    if (rootType.empty()) {
        const ManifestEntry* root = manifest.Find("/");
        rootType = root != nullptr ? PlausibleMediaType(std::vector<std::uint8_t>(
                                         root->mediaType.begin(), root->mediaType.end()))
                                   : std::string();
        if (rootType.empty()) {
            rootType = kTextMediaType;
        }
        if (platform::IsFolder(mimetypePath) ||
            !WriteWholeFile(mimetypePath, rootType.data(), rootType.size())) {
            platform::DeleteFileEvenIfReadOnly(mimetypePath);
        }
        contents = PackageContents(folder, evidence);
    }

    // The manifest: kept as it is when it is sound and lists every file the package holds (a
    // signature over it stays valid); otherwise written anew, keeping what it said of every
    // part still there: an office program refuses a package with files its manifest does not
    // list, and shows an embedded object whose folder entry is lost as a dead picture.
    // A package that holds exactly what the file held keeps its manifest as it is, whatever
    // that lists.
    const bool asFound = evidence.accountedFor && added.empty() && !renamed;
    if (!manifest.wellFormed || !(asFound || ListsEveryFile(manifest, contents))) {
        std::string version = manifest.rootVersion;
        for (const XmlPartResult* part : {&content, static_cast<const XmlPartResult*>(&styles),
                                          static_cast<const XmlPartResult*>(&meta)}) {
            if (version.empty() && IsVersionText(part->officeVersion)) {
                version = part->officeVersion;
            }
        }
        const std::string text = RebuiltManifest(folder, manifest, contents, rootType, version);
        const std::wstring manifestPath = PathOf(folder, kManifestName);
        CreateFoldersForPath(manifestPath);
        if (WriteWholeFile(manifestPath, text.data(), text.size())) {
            report.NotePartRebuilt(kManifestName);
        }
    }

    // Losses name only what the package lacks.
    for (const std::wstring& name : PackageFiles(folder)) {
        report.ForgetMissing(ShownName(name));
    }
}

}  // namespace engine
