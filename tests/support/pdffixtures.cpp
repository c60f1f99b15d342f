/*
 * Produces PDF inputs for tests. Real text documents are drawn through QPdfWriter. Hand-assembled
 * files cover no pages, encryption, deep or inflated page trees, decompression bombs and slow
 * pages. The file also has /proc readers for watching a process. Hand-built files go through
 * assemble(), which numbers objects from 1 in list order, so each builder refers to an object by
 * its list position plus one. PdfEngineHold loads a QPdfDocument on its own thread from a device
 * whose first read blocks, so tests can act while the engine is busy.
 */
#include "pdffixtures.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QIODevice>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QThread>

#include <array>

#include <zlib.h>

namespace pdffixtures {
namespace {

// Writes numbered objects with a cross-reference table that points at each exactly.
QByteArray assemble(const QList<QByteArray> &objects, const QByteArray &trailerExtra = {})
{
    // The second comment line holds bytes above 127.
    QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Each object's byte offset is recorded for the cross-reference table.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // Entry 0 is the free-list head, so /Size is the object count plus one. Each entry is a
    // 10-digit offset, a 5-digit generation and "n".
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // /Root is always object 1, so the first object must be the catalogue. `trailerExtra` lands
    // inside the trailer dictionary.
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R" +
           trailerExtra + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray rc4(const QByteArray &key, const QByteArray &data)
{
    // Key schedule: the key bytes repeat modulo its length. The output is the data XORed with the
    // keystream, so the same call encrypts and decrypts.
    std::array<quint8, 256> s{};
    for (int i = 0; i < 256; ++i)
        s[i] = quint8(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + quint8(key[i % key.size()])) & 0xFF;
        std::swap(s[i], s[j]);
    }
    QByteArray out(data.size(), Qt::Uninitialized);
    for (int n = 0, i = 0, j = 0; n < data.size(); ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        out[n] = char(quint8(data[n]) ^ s[(s[i] + s[j]) & 0xFF]);
    }
    return out;
}

QByteArray md5(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

} // namespace

QByteArray textPdf(const QStringList &pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // At 72 dpi the coordinates are points. Lines go down by 16 from a baseline at 40, and
        // skipped empty lines take no room.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A5));
        QPainter painter(&writer);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(12);
        painter.setFont(font);
        for (qsizetype i = 0; i < pages.size(); ++i) {
            if (i > 0)
                writer.newPage();
            int y = 40;
            for (const QString &line : pages[i].split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                painter.drawText(40, y, line);
                y += 16;
            }
        }
    }
    return bytes;
}

void writeDensePdf(const QString &path, int pages)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins({});
    QPainter painter(&writer);
    QList<QFont> fonts;
    // Every line cycles through three font families at 4 pixels.
    for (const char *family : {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"}) {
        QFont font(QString::fromLatin1(family));
        font.setPixelSize(4);
        fonts << font;
    }
    const QStringList words = QStringLiteral("the quick brown fox jumps over a lazy dog while "
                                             "our quarterly report goes on about revenue growth")
                                  .split(QLatin1Char(' '));
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        for (int line = 0; line < 120; ++line) {
            painter.setFont(fonts[line % fonts.size()]);
            QString text = QStringLiteral("%1.%2").arg(page + 1).arg(line + 1);
            for (int word = 1; word < 25; ++word)
                text += QLatin1Char(' ') + words[(page + line * 7 + word * 3) % words.size()];
            painter.drawText(20, 20 + line * 6, text);
        }
    }
}

QByteArray pdfWithoutPages()
{
    // The page tree has no kids and a count of 0.
    return assemble({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
}

QByteArray protectedPdf(const QByteArray &userPassword)
{
    static const QByteArray padding =
        QByteArray::fromHex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A");
    // Pads or truncates to exactly 32 bytes: "abc" becomes "abc" plus the first 29 padding bytes.
    const auto padded = [](const QByteArray &password) {
        return (password + padding).left(32);
    };
    // A fixed id keeps the output the same on every call.
    const QByteArray id = md5("orvella protected fixture");
    // Revision 2 of the standard security handler, 40-bit keys: the owner entry from the owner
    // password, the file key from the user password, the user entry from the file key.
    const QByteArray owner = rc4(md5(padded("owner")).left(5), padded(userPassword));
    // The objects hold no strings or streams, so nothing else needs encrypting.
    const QByteArray permissions = QByteArray::fromHex("FCFFFFFF"); // -4, little-endian
    const QByteArray fileKey = md5(padded(userPassword) + owner + permissions + id).left(5);
    const QByteArray user = rc4(fileKey, padding);
    return assemble({"<< /Type /Catalog /Pages 2 0 R >>",
                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                     "<< /Filter /Standard /V 1 /R 2 /O <" + owner.toHex() + "> /U <" +
                         user.toHex() + "> /P -4 >>"},
                    " /Encrypt 4 0 R /ID [<" + id.toHex() + "> <" + id.toHex() + ">]");
}

QByteArray deepPageTree(int depth)
{
    // Object 1 is the catalogue, objects 2 to depth + 1 the tree's nodes, the last the page.
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    for (int level = 0; level < depth; ++level) {
        const int number = level + 2;
        const QByteArray parent =
            level == 0 ? QByteArray() : " /Parent " + QByteArray::number(number - 1) + " 0 R";
        objects << "<< /Type /Pages /Kids [" + QByteArray::number(number + 1) + " 0 R] /Count 1" +
                       parent + " >>";
    }
    objects << "<< /Type /Page /Parent " + QByteArray::number(depth + 1) +
                   " 0 R /MediaBox [0 0 200 200] >>";
    return assemble(objects);
}

QByteArray pageCountBomb(int fanOut, int depth)
{
    // Object 1 is the catalogue, objects 2 to depth + 1 the tree's nodes, the last the page.
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    // count starts at fanOut^depth and is divided at each level. Each node lists the next node
    // fanOut times. With fanOut 10 and depth 3, nodes 2, 3 and 4 declare 1000, 100 and 10, yet
    // object 5 is the only page.
    qint64 count = 1;
    for (int level = 0; level < depth; ++level)
        count *= fanOut;
    for (int level = 0; level < depth; ++level) {
        const QByteArray kid = QByteArray::number(level + 3) + " 0 R ";
        objects << "<< /Type /Pages /Kids [" + kid.repeated(fanOut) + "] /Count " +
                       QByteArray::number(count) + " >>";
        count /= fanOut;
    }
    objects << "<< /Type /Page /MediaBox [0 0 200 200] >>";
    return assemble(objects);
}

QByteArray slowPage(int operators)
{
    // `operators` text-show operators at a one-point font.
    const QByteArray content =
        "BT /F1 1 Tf 10 10 Td " + QByteArray("(ab) Tj ").repeated(operators) + "ET";
    // qCompress puts the length before a zlib stream; FlateDecode wants the stream alone.
    const QByteArray stream = qCompress(content, 9).mid(4);
    return assemble({"<< /Type /Catalog /Pages 2 0 R >>",
                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                     "/Resources << /Font << /F1 5 0 R >> >> >>",
                     "<< /Length " + QByteArray::number(stream.size()) +
                         " /Filter /FlateDecode >>\nstream\n" + stream + "\nendstream",
                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

QByteArray corruptPdf()
{
    // A valid header line, then 2048 copies of one byte with no objects or cross-reference table.
    return "%PDF-1.7\n" + QByteArray(2048, '\x9c') + "\nthis is not a document\n";
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only if the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A one-page document whose first read waits at the hold's gate.
class PdfEngineHold::Device final : public QIODevice
{
public:
    explicit Device(PdfEngineHold &hold) : m_hold(hold), m_bytes(textPdf({QStringLiteral("Held")}))
    {
    }
    qint64 size() const override { return m_bytes.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // exchange() lets only the first read block. It releases m_inside so a waiter learns the
        // engine is inside, then waits at the gate for at most m_giveUpMs.
        if (!m_hold.m_entered.exchange(true)) {
            m_hold.m_inside.release();
            m_hold.m_gate.tryAcquire(1, m_hold.m_giveUpMs);
            m_hold.m_left = true;
        }
        // Reads at or past the end return 0.
        const qint64 count = qBound<qint64>(0, m_bytes.size() - pos(), maxSize);
        memcpy(data, m_bytes.constData() + pos(), size_t(count));
        return count;
    }
    // Writing is refused with -1.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    PdfEngineHold &m_hold;
    QByteArray m_bytes;
};

PdfEngineHold::PdfEngineHold(int giveUpMs)
    : m_giveUpMs(giveUpMs), m_thread(QThread::create([this] {
          Device device(*this);
          device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
          QPdfDocument document;
          // The engine reads the file from inside its lock.
          document.load(&device);
      }))
{
    m_thread->start();
}

PdfEngineHold::~PdfEngineHold()
{
    release();
    // Joining the thread destroys its device, which refers to this hold, before the hold's members
    // go.
    m_thread->wait();
}

bool PdfEngineHold::waitUntilHeld(int timeoutMs)
{
    // The permit taken here is put back, so later calls succeed too; the result then comes from
    // isHeld().
    if (!m_inside.tryAcquire(1, timeoutMs))
        return false;
    m_inside.release();
    return isHeld();
}

QByteArray pagesWithCount(int pages, const QByteArray &countEntry)
{
    // Object 1 is the catalogue, 2 the root; then the nodes of eight pages, if any; then each
    // page with its content; the font last.
    constexpr int kPerNode = 8;
    // More than eight pages get intermediate nodes of eight. For 20 pages: nodes 3, 4 and 5, first
    // page 6, font 46, and node 5 holds pages 16 to 19 with Count 4. Eight or fewer pages sit
    // directly under the root, starting at object 3.
    const int nodes = pages > kPerNode ? (pages + kPerNode - 1) / kPerNode : 0;
    const int firstPage = 3 + nodes;
    const int font = firstPage + 2 * pages;
    const auto ref = [](int number) {
        return QByteArray::number(number) + " 0 R ";
    };
    // An empty entry leaves /Count out of the root; anything else is written verbatim.
    const QByteArray count = countEntry.isEmpty() ? QByteArray() : " /Count " + countEntry;
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    QByteArray rootKids;
    for (int node = 0; node < nodes; ++node)
        rootKids += ref(3 + node);
    for (int page = 0; nodes == 0 && page < pages; ++page)
        rootKids += ref(firstPage + 2 * page);
    objects << "<< /Type /Pages /Kids [" + rootKids + "]" + count + " >>";
    for (int node = 0; node < nodes; ++node) {
        QByteArray kids;
        int inNode = 0;
        for (int page = node * kPerNode; page < std::min(pages, (node + 1) * kPerNode); ++page) {
            kids += ref(firstPage + 2 * page);
            ++inNode;
        }
        objects << "<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "] /Count " +
                       QByteArray::number(inNode) + " >>";
    }
    for (int page = 0; page < pages; ++page) {
        // Each page is followed by its content object, hence the stride of 2.
        const int parent = nodes == 0 ? 2 : 3 + page / kPerNode;
        objects << "<< /Type /Page /Parent " + ref(parent) + "/MediaBox [0 0 200 200] /Contents " +
                       ref(firstPage + 2 * page + 1) + "/Resources << /Font << /F1 " + ref(font) +
                       ">> >> >>";
        const QByteArray content =
            "BT /F1 12 Tf 10 100 Td (Page " + QByteArray::number(page + 1) + " text) Tj ET";
        // The content is stored uncompressed with its exact length.
        objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
                       "\nendstream";
    }
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    return assemble(objects);
}

namespace {

// Deflates `head`, then `unit` `repeats` times, then `tail`, as a zlib stream, without holding
// what that makes.
QByteArray deflateRepeated(const QByteArray &head, const QByteArray &unit, qint64 repeats,
                           const QByteArray &tail)
{
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK)
        qFatal("pdffixtures: deflateInit failed");
    // Input goes in blocks of about 1 MiB, and only compressed output is kept. With an 8-byte
    // unit, perBlock is 131072.
    const qint64 perBlock = qMax<qint64>(1, (1 << 20) / unit.size());
    QByteArray out;
    char buffer[1 << 16];
    const auto feed = [&](QByteArray bytes, int flush) {
        stream.next_in = reinterpret_cast<Bytef *>(bytes.data());
        stream.avail_in = uInt(bytes.size());
        // The output buffer is drained until deflate leaves room in it, meaning it has nothing
        // more to emit for this input.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    const QByteArray block = unit.repeated(perBlock);
    // The last round feeds the remainder: 300000 repeats give 131072, 131072 and 37856.
    for (qint64 left = repeats; left > 0; left -= perBlock)
        feed(left >= perBlock ? block : unit.repeated(left), Z_NO_FLUSH);
    feed(tail, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// A one-page document whose content stream is `deflated` (a zlib stream) deflated once more, with
// Helvetica as /F1 where `withFont`.
QByteArray pageCompressedTwice(const QByteArray &deflated, bool withFont)
{
    // qCompress puts the length before a zlib stream; FlateDecode wants the stream alone.
    const QByteArray twice = qCompress(deflated, 9).mid(4);
    // The filter array makes the reader inflate twice.
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R" +
            QByteArray(withFont ? " /Resources << /Font << /F1 5 0 R >> >>" : "") + " >>",
        "<< /Length " + QByteArray::number(twice.size()) +
            " /Filter [/FlateDecode /FlateDecode] >>\nstream\n" + twice + "\nendstream"};
    if (withFont)
        objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    return assemble(objects);
}

} // namespace

QByteArray flateTextBomb(qint64 unpackedBytes)
{
    const QByteArray head = "BT /F1 1 Tf 10 10 Td ";
    const QByteArray unit = "(ab) Tj ";
    // Repeats are sized so head, units and "ET" stay within unpackedBytes. For 1000000 bytes:
    // 21-byte head, (1000000 − 23) / 8 = 124997 units, 999999 bytes in all.
    return pageCompressedTwice(
        deflateRepeated(head, unit,
                        qMax<qint64>(1, (unpackedBytes - head.size() - 2) / unit.size()), "ET"),
        true);
}

QByteArray heavyPage(qint64 bytes)
{
    // Only save/restore pairs, no text, so the page needs no font.
    const QByteArray unit = "q Q ";
    return pageCompressedTwice(deflateRepeated({}, unit, qMax<qint64>(1, bytes / unit.size()), {}),
                               false);
}

bool processRunning(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = status.readAll();
    // The state follows the last ") ", because the command name inside the parentheses may contain
    // either. When it is absent, lastIndexOf gives -1 and state is 1, which reports not running. Z
    // and X are zombie and dead states.
    const qsizetype state = stat.lastIndexOf(") ") + 2;
    return state > 1 && stat.at(state) != 'Z' && stat.at(state) != 'X';
}

qint64 residentBytesOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

} // namespace pdffixtures
