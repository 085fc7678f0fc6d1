// Build-time generator: decodes the first image of an icon group file (.ico) to
// straight-alpha RGBA and writes C++ source holding the pixels as constant data.
//
//   vokara_iconpixels ICON.ico OUTPUT.cpp
//
// Only what the program's icons use is accepted: a PNG-compressed first entry with
// 8-bit RGBA, not interlaced. Anything else is an error, so a changed artwork
// pipeline fails the build instead of producing wrong pixels.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
std::uint32_t le32(const std::uint8_t* p) { return std::uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]; }
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[1] << 8 | p[0]); }

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The bytes of the first image of an ICONDIR file.
Bytes first_ico_image(const Bytes& ico)
{
    if (ico.size() < 6 + 16 || le16(&ico[0]) != 0 || le16(&ico[2]) != 1 || le16(&ico[4]) == 0)
        throw std::runtime_error("not an icon group file");
    const std::uint32_t size = le32(&ico[6 + 8]);
    const std::uint32_t offset = le32(&ico[6 + 12]);
    if (offset > ico.size() || size > ico.size() - offset) throw std::runtime_error("icon entry out of range");
    return Bytes(ico.begin() + offset, ico.begin() + offset + size);
}

struct Image {
    std::uint32_t width = 0, height = 0;
    Bytes rgba;
};

std::uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return std::uint8_t(a);
    return std::uint8_t(pb <= pc ? b : c);
}

Image decode_png_rgba8(const Bytes& png)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 8 || !std::equal(signature, signature + 8, png.begin()))
        throw std::runtime_error("first icon image is not PNG-compressed");

    Image img;
    Bytes idat;
    bool seen_header = false, seen_end = false;
    for (std::size_t pos = 8; pos < png.size() && !seen_end;) {
        if (png.size() - pos < 12) throw std::runtime_error("truncated PNG chunk");
        const std::uint32_t length = be32(&png[pos]);
        if (length > png.size() - pos - 12) throw std::runtime_error("truncated PNG chunk");
        const std::string type(reinterpret_cast<const char*>(&png[pos + 4]), 4);
        const std::uint8_t* data = &png[pos + 8];
        const std::uint32_t crc = be32(data + length);
        if (crc != std::uint32_t(::crc32(::crc32(0, nullptr, 0), &png[pos + 4], length + 4)))
            throw std::runtime_error("PNG chunk " + type + " has a bad CRC");
        if (type == "IHDR") {
            if (length != 13) throw std::runtime_error("bad IHDR");
            img.width = be32(data);
            img.height = be32(data + 4);
            // bit depth 8, colour type 6 (RGBA), deflate, adaptive filtering, no interlace
            if (data[8] != 8 || data[9] != 6 || data[10] != 0 || data[11] != 0 || data[12] != 0)
                throw std::runtime_error("first icon image is not 8-bit RGBA without interlacing");
            if (img.width == 0 || img.height == 0 || img.width > 1024 || img.height > 1024)
                throw std::runtime_error("unexpected icon size");
            seen_header = true;
        } else if (type == "IDAT") {
            idat.insert(idat.end(), data, data + length);
        } else if (type == "IEND") {
            seen_end = true;
        } else if ((type[0] & 0x20) == 0) {
            throw std::runtime_error("unknown critical PNG chunk " + type);
        }
        pos += 12 + length;
    }
    if (!seen_header || !seen_end) throw std::runtime_error("incomplete PNG");

    const std::size_t stride = std::size_t(img.width) * 4;
    Bytes raw((stride + 1) * img.height);
    uLongf raw_len = raw.size();
    if (::uncompress(raw.data(), &raw_len, idat.data(), idat.size()) != Z_OK || raw_len != raw.size())
        throw std::runtime_error("PNG image data does not inflate to the expected size");

    img.rgba.resize(stride * img.height);
    for (std::uint32_t y = 0; y < img.height; ++y) {
        const std::uint8_t filter = raw[y * (stride + 1)];
        const std::uint8_t* src = &raw[y * (stride + 1) + 1];
        std::uint8_t* out = &img.rgba[y * stride];
        const std::uint8_t* up = y ? &img.rgba[(y - 1) * stride] : nullptr;
        for (std::size_t x = 0; x < stride; ++x) {
            const int a = x >= 4 ? out[x - 4] : 0;
            const int b = up ? up[x] : 0;
            const int c = (up && x >= 4) ? up[x - 4] : 0;
            int v = src[x];
            switch (filter) {
            case 0: break;
            case 1: v += a; break;
            case 2: v += b; break;
            case 3: v += (a + b) / 2; break;
            case 4: v += paeth(a, b, c); break;
            default: throw std::runtime_error("bad PNG filter type");
            }
            out[x] = std::uint8_t(v);
        }
    }
    return img;
}

std::string to_source(const Image& img, const std::string& origin)
{
    std::ostringstream out;
    out << "// Generated by tools/iconpixels from " << origin << "; do not edit.\n"
        << "#include <cstdint>\n\n"
        << "namespace vokara::icon_data {\n"
        << "extern const std::uint8_t default_icon_rgba[];\n"
        << "extern const std::uint32_t default_icon_width;\n"
        << "extern const std::uint32_t default_icon_height;\n\n"
        << "const std::uint32_t default_icon_width = " << img.width << ";\n"
        << "const std::uint32_t default_icon_height = " << img.height << ";\n"
        << "alignas(4) const std::uint8_t default_icon_rgba[" << img.rgba.size() << "] = {";
    for (std::size_t i = 0; i < img.rgba.size(); ++i) {
        if (i % 16 == 0) out << "\n   ";
        out << ' ' << unsigned(img.rgba[i]) << ',';
    }
    out << "\n};\n} // namespace vokara::icon_data\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ICON.ico OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    try {
        const Image img = decode_png_rgba8(first_ico_image(read_file(argv[1])));
        const std::string source = to_source(img, "the first image of icons/icon.ico");
        // Write to a temporary name first so a failed run never leaves half a file.
        const std::string tmp = std::string(argv[2]) + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << source;
            if (!out.flush()) throw std::runtime_error("cannot write " + tmp);
        }
        if (std::rename(tmp.c_str(), argv[2]) != 0) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "iconpixels: %s\n", e.what());
        return 1;
    }
    return 0;
}
