/*
 * Reads and writes the system clipboard by running short closures on the main thread and doing the
 * conversion work on the calling thread. Reads copy what they need out of Qt's data object inside
 * the closure, then turn it into paths, pixels or text. Writes build a complete data object first
 * and hand it over through Publish. A closure that does not run in time leaves the results empty,
 * so a time-out looks the same as a clipboard without such content. Only the change counter is
 * read without visiting the main thread.
 */
#include "platform/ui/desktop/qt_clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QObject>
#include <QUrl>

#include <cstring>
#include <limits>

#include "platform/ui/application.h"
#include "platform/ui/main_thread_call.h"

namespace vorlyn::platform::ui {

namespace {

constexpr const char* kGnomeCopiedFiles = "x-special/gnome-copied-files";
// The name under which Qt keeps a picture set with setImageData. It lacks the "image/" prefix, so
// ReadableImageFormat never picks it and Image tests for it separately.
constexpr const char* kQtImage = "application/x-qt-image";

// The object belongs to Qt and may be replaced with the next clipboard change, so use it only
// inside a main-thread closure and never keep the pointer.
const QMimeData* ClipboardContent() { return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard); }

// The lines after the first ("copy" or "cut") of a x-special/gnome-copied-files list.
QList<QUrl> GnomeCopiedFiles(const QByteArray& list) {
    QList<QUrl> urls;
    const QList<QByteArray> lines = list.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (!line.isEmpty()) urls.push_back(QUrl::fromEncoded(line));
    }
    return urls;
}

// The first picture format on offer that Qt can read, PNG first.
QString ReadableImageFormat(const QMimeData& mime) {
    const QStringList offered = mime.formats();
    if (offered.contains(QStringLiteral("image/png"))) return QStringLiteral("image/png");
    const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    // Without PNG, the order in which the clipboard offers its formats decides. An empty result
    // sends Image on to kQtImage.
    for (const QString& format : offered) {
        if (format.startsWith(QStringLiteral("image/")) && readable.contains(format.toLatin1())) return format;
    }
    return {};
}

// No value means no usable picture, while a size with empty rgba means a picture over the limit. A
// picture of 100 by 50 needs 400 * 50 = 20000 bytes, so a limit of 19999 returns only its size.
std::optional<ClipboardImage> ToClipboardImage(const QImage& picture, std::uint64_t maxPixelBytes) {
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) return std::nullopt;
    ClipboardImage image{.width = static_cast<std::uint32_t>(picture.width()),
                         .height = static_cast<std::uint32_t>(picture.height()),
                         .rgba = {}};
    // Computed in 64 bits: a picture of 32768 by 32768 needs 2^32 bytes, which would wrap to 0 in
    // 32 bits and pass the limit.
    const std::uint64_t rowBytes = std::uint64_t{image.width} * 4;
    if (rowBytes * image.height > maxPixelBytes) return image;
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull()) return std::nullopt;
    image.rgba.resize(rowBytes * image.height);
    // Copied row by row because the distance between rows in a QImage can exceed rowBytes, while
    // rgba is packed without gaps.
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(image.rgba.data() + y * rowBytes, rgba.constScanLine(static_cast<int>(y)), rowBytes);
    }
    return image;
}

// Reads the announced size first, so that a picture over the limit is never decoded.
std::optional<ClipboardImage> DecodePicture(const QByteArray& encoded, std::uint64_t maxPixelBytes) {
    QBuffer buffer;
    buffer.setData(encoded);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // A format that does not announce its size passes this test and meets the limit in
    // ToClipboardImage after decoding.
    if (size.isValid() && std::uint64_t(size.width()) * 4 * std::uint64_t(size.height()) > maxPixelBytes) {
        return ClipboardImage{.width = static_cast<std::uint32_t>(size.width()),
                              .height = static_cast<std::uint32_t>(size.height()),
                              .rgba = {}};
    }
    QImage picture;
    if (!reader.read(&picture)) return std::nullopt;
    return ToClipboardImage(picture, maxPixelBytes);
}

}  // namespace

// Connects the change counter to Qt's clipboard; lives on the main thread.
struct QtClipboard::Watch {
    // Receiver of the change signal: its destruction disconnects the lambda that holds the
    // QtClipboard pointer. As watch_ is the last member, it goes before changes_ does.
    QObject context;
};

QtClipboard::QtClipboard(std::chrono::milliseconds timeout) : timeout_(timeout), watch_(std::make_unique<Watch>()) {
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &watch_->context,
                     [this](QClipboard::Mode mode) {
                         // Other modes are not counted; on X11 merely selecting text changes the
                         // Selection mode.
                         if (mode == QClipboard::Clipboard) changes_.fetch_add(1);
                     });
}

QtClipboard::~QtClipboard() = default;

std::int64_t QtClipboard::ChangeCount() { return changes_.load(); }

std::vector<std::filesystem::path> QtClipboard::FilePaths() {
    QList<QUrl> urls;
    // The closure writes to a local by reference, so this relies on it never running after the
    // wait has been given up. The same holds for the other calls here.
    RunOnMainThreadAndWait(
        [&urls] {
            const QMimeData* mime = ClipboardContent();
            if (mime == nullptr) return;
            // The standard URL list wins; the GNOME list is read only when that is absent.
            if (mime->hasUrls()) {
                urls = mime->urls();
            } else if (mime->hasFormat(QString::fromLatin1(kGnomeCopiedFiles))) {
                urls = GnomeCopiedFiles(mime->data(QString::fromLatin1(kGnomeCopiedFiles)));
            }
        },
        timeout_);
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : urls) {
        // Web addresses and other remote URLs are dropped, so the result can be shorter than the
        // list on the clipboard.
        if (!url.isLocalFile()) continue;
        const QByteArray local = QFile::encodeName(url.toLocalFile());
        if (!local.isEmpty()) paths.emplace_back(local.toStdString());
    }
    return paths;
}

std::optional<ClipboardImage> QtClipboard::Image(std::uint64_t maxPixelBytes) {
    // Only the bytes are fetched on the main thread; they are decoded here.
    QByteArray encoded;
    // At most one of encoded and picture gets filled. If neither does, the null picture makes
    // ToClipboardImage return no value.
    QImage picture;
    RunOnMainThreadAndWait(
        [&] {
            const QMimeData* mime = ClipboardContent();
            if (mime == nullptr) return;
            const QString format = ReadableImageFormat(*mime);
            if (!format.isEmpty()) {
                encoded = mime->data(format);
            } else if (mime->hasFormat(QString::fromLatin1(kQtImage))) {
                picture = qvariant_cast<QImage>(mime->imageData());  // written by this process: already decoded
            }
        },
        timeout_);
    if (!encoded.isEmpty()) return DecodePicture(encoded, maxPixelBytes);
    return ToClipboardImage(picture, maxPixelBytes);
}

std::optional<std::string> QtClipboard::Text() {
    std::optional<std::string> text;
    RunOnMainThreadAndWait(
        [&text] {
            const QMimeData* mime = ClipboardContent();
            if (mime != nullptr && mime->hasText()) text = mime->text().toUtf8().toStdString();
        },
        timeout_);
    return text;
}

namespace {

// Replaces the clipboard's content on the main thread; true when this process owns the clipboard afterwards.
bool Publish(std::unique_ptr<QMimeData> mime, std::chrono::milliseconds timeout) {
    bool owned = false;
    const bool ran = RunOnMainThreadAndWait(
        [&] {
            QClipboard* clipboard = QGuiApplication::clipboard();
            // Qt's clipboard takes ownership here. If the closure never runs, the unique_ptr still
            // holds the data and frees it.
            clipboard->setMimeData(mime.release(), QClipboard::Clipboard);
            owned = clipboard->ownsClipboard();
        },
        timeout);
    return ran && owned;
}

}  // namespace

bool QtClipboard::WriteText(std::string_view utf8) {
    if (utf8.size() > std::size_t{std::numeric_limits<qsizetype>::max()}) return false;
    auto mime = std::make_unique<QMimeData>();
    mime->setText(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    return Publish(std::move(mime), timeout_);
}

bool QtClipboard::WriteImage(const ClipboardImage& image) {
    // Keeps width * 4 within int: 536870911 * 4 = 2147483644, just under the largest int. It also
    // keeps the 64-bit size product below from overflowing.
    constexpr std::uint32_t kMaxSide = std::numeric_limits<int>::max() / 4;
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide ||
        image.rgba.size() != std::uint64_t{image.width} * 4 * image.height) {
        return false;
    }
    QImage picture(static_cast<int>(image.width), static_cast<int>(image.height), QImage::Format_RGBA8888);
    if (picture.isNull()) return false;
    const std::size_t rowBytes = std::size_t{image.width} * 4;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(picture.scanLine(static_cast<int>(y)), image.rgba.data() + y * rowBytes, rowBytes);
    }
    auto mime = std::make_unique<QMimeData>();
    mime->setImageData(picture);
    return Publish(std::move(mime), timeout_);
}

bool QtClipboard::WriteFiles(std::span<const std::filesystem::path> items) {
    if (items.empty()) return false;
    QList<QUrl> urls;
    QByteArray copied("copy");
    for (const std::filesystem::path& item : items) {
        // decodeName is the counterpart of encodeName in FilePaths, so file names pass through the
        // same encoding both ways.
        const QUrl url = QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(item.string())));
        urls.push_back(url);
        copied += '\n' + url.toEncoded();
    }
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(urls);
    mime->setData(QString::fromLatin1(kGnomeCopiedFiles), copied);
    return Publish(std::move(mime), timeout_);
}

bool InstallQtSystemClipboard() {
    if (QGuiApplication::instance() == nullptr || !Application::IsMainThread()) return false;
    // Created once and never deleted, so the installed pointer stays valid; a repeated call
    // installs the same object again.
    static QtClipboard* const clipboard = new QtClipboard();
    InstallSystemClipboard(clipboard);
    return true;
}

}  // namespace vorlyn::platform::ui
