/*
 * Converts between Windows icon files, raw RGBA pixels and PNG, and draws a gradient tile with an
 * arrow from formulas. Reading goes from the icon directory to each entry: PNG data is copied as
 * it is, while a bitmap is decoded to an ImagemRgba and encoded again as PNG. Writing goes the
 * other way, from images to bitmap or PNG bodies placed behind a directory of offsets. The
 * functions share no state; the byte helpers keep the two byte orders apart, little-endian for
 * icons and bitmaps, big-endian for PNG. Bad input ends in std::runtime_error.
 */
#include "main_window/icone.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace janela {

namespace {

std::uint32_t le32(std::string_view s, std::size_t p) {
    if (p + 4 > s.size()) throw std::runtime_error("arquivo de ícone truncado");
    // The top byte is widened to unsigned before the shift: as a promoted int, a value of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<std::uint8_t>(s[p]) | static_cast<std::uint8_t>(s[p + 1]) << 8 |
           static_cast<std::uint8_t>(s[p + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[p + 3])) << 24;
}
std::uint16_t le16(std::string_view s, std::size_t p) {
    if (p + 2 > s.size()) throw std::runtime_error("arquivo de ícone truncado");
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[p]) | static_cast<std::uint8_t>(s[p + 1]) << 8);
}
void poe32le(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void poe16le(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}
void poe32be(std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A PNG chunk is length, type, data, CRC. The length counts the data alone, while the CRC covers
// type and data, which is why those two are joined first.
void bloco_png(std::string& saida, const char* tipo, const std::string& dados) {
    poe32be(saida, static_cast<std::uint32_t>(dados.size()));
    std::string corpo = std::string(tipo, 4) + dados;
    saida += corpo;
    poe32be(saida, static_cast<std::uint32_t>(
                       crc32(0, reinterpret_cast<const Bytef*>(corpo.data()), static_cast<uInt>(corpo.size()))));
}

// A bitmap entry (BITMAPINFOHEADER, bottom-up rows, then the AND mask).
ImagemRgba ler_dib(std::string_view d) {
    const std::uint32_t cab = le32(d, 0);
    if (cab < 40) throw std::runtime_error("entrada de ícone desconhecida");
    const auto w = static_cast<std::int32_t>(le32(d, 4));
    const auto h2 = static_cast<std::int32_t>(le32(d, 8));
    const std::uint16_t bits = le16(d, 14);
    const std::uint32_t compressao = le32(d, 16);
    // An icon's bitmap header counts the colour rows and the mask rows together, so a 16-pixel
    // icon states 32. A negative (top-down) height fails the next check.
    const int h = h2 / 2;
    if (w <= 0 || h <= 0 || w > 1024 || h > 1024) throw std::runtime_error("tamanho de ícone inválido");
    if ((bits != 32 && bits != 24) || (compressao != 0 && compressao != 3))
        throw std::runtime_error("formato de ícone não suportado");
    // Rows are padded to 4 bytes. At 17 pixels and 24 bits, 408 bits round up to 13 words, 52
    // bytes rather than 51; the 1-bit mask row takes 4.
    const std::size_t passo = ((static_cast<std::size_t>(w) * bits + 31) / 32) * 4;
    const std::size_t passo_mascara = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
    const std::size_t inicio = cab;
    const std::size_t inicio_mascara = inicio + passo * static_cast<std::size_t>(h);
    if (inicio_mascara > d.size()) throw std::runtime_error("arquivo de ícone truncado");
    // A missing or cut mask is tolerated, unlike cut colour rows: a 24-bit entry then comes out
    // fully opaque.
    const bool tem_mascara = inicio_mascara + passo_mascara * static_cast<std::size_t>(h) <= d.size();
    ImagemRgba img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (int y = 0; y < h; ++y) {
        // File rows run bottom to top, so output row 0 is read from the last stored row.
        const std::size_t linha = inicio + passo * static_cast<std::size_t>(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            const std::size_t p = linha + static_cast<std::size_t>(x) * (bits / 8);
            auto* px = &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            // Pixels are stored blue, green, red; the indexes swap them into RGB order.
            px[0] = static_cast<std::uint8_t>(d[p + 2]);
            px[1] = static_cast<std::uint8_t>(d[p + 1]);
            px[2] = static_cast<std::uint8_t>(d[p]);
            px[3] = bits == 32 ? static_cast<std::uint8_t>(d[p + 3]) : 255;
            if (bits == 24 && tem_mascara) {
                const std::size_t m = inicio_mascara + passo_mascara * static_cast<std::size_t>(h - 1 - y) + x / 8;
                // The leftmost pixel is the highest bit: x = 10 tests byte 1 with 0x20. A set bit
                // means transparent. 32-bit entries take their alpha from the fourth byte and
                // ignore the mask.
                if (static_cast<std::uint8_t>(d[m]) & (0x80 >> (x % 8))) px[3] = 0;
            }
        }
    }
    return img;
}

}  // namespace

std::string codificar_png(const ImagemRgba& img) {
    std::string cru;
    cru.reserve(static_cast<std::size_t>(img.altura) * (img.largura * 4 + 1));
    for (int y = 0; y < img.altura; ++y) {
        cru.push_back('\0');  // no filter
        cru.append(reinterpret_cast<const char*>(&img.rgba[static_cast<std::size_t>(y) * img.largura * 4]),
                   static_cast<std::size_t>(img.largura) * 4);
    }
    // compress2 reads tam as the buffer's capacity and overwrites it with the size used, so z
    // starts at the worst case and is trimmed afterwards.
    uLongf tam = compressBound(static_cast<uLong>(cru.size()));
    std::string z(tam, '\0');
    if (compress2(reinterpret_cast<Bytef*>(z.data()), &tam, reinterpret_cast<const Bytef*>(cru.data()),
                  static_cast<uLong>(cru.size()), 9) != Z_OK)
        throw std::runtime_error("falha ao comprimir a imagem");
    z.resize(tam);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    poe32be(ihdr, static_cast<std::uint32_t>(img.largura));
    poe32be(ihdr, static_cast<std::uint32_t>(img.altura));
    // The explicit length is needed because the literal holds zero bytes, at which the plain
    // constructor would stop.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
    bloco_png(png, "IHDR", ihdr);
    bloco_png(png, "IDAT", z);
    bloco_png(png, "IEND", "");
    return png;
}

std::vector<std::string> entradas_ico(std::string_view a) {
    if (le16(a, 0) != 0 || le16(a, 2) != 1) throw std::runtime_error("não é um arquivo de ícone");
    const std::uint16_t n = le16(a, 4);
    if (n == 0) throw std::runtime_error("ícone sem imagens");
    std::vector<std::string> saida;
    for (std::uint16_t i = 0; i < n; ++i) {
        // The directory is a 6-byte header followed by 16-byte entries, with the data size at
        // offset 8 of an entry and its position at 12.
        const std::size_t e = 6 + 16u * i;
        const std::uint32_t tam = le32(a, e + 8);
        const std::uint32_t pos = le32(a, e + 12);
        // Testing pos first keeps the subtraction from wrapping, and adding pos and tam in 32 bits
        // could overflow.
        if (pos > a.size() || tam > a.size() - pos) throw std::runtime_error("arquivo de ícone truncado");
        std::string_view dados = a.substr(pos, tam);
        if (dados.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
            saida.emplace_back(dados);
        else
            saida.push_back(codificar_png(ler_dib(dados)));
    }
    return saida;
}

std::string montar_ico(const std::vector<ImagemRgba>& imagens) {
    std::vector<std::string> corpos;
    for (const ImagemRgba& img : imagens) {
        if (img.largura >= 256) {
            corpos.push_back(codificar_png(img));
            continue;
        }
        std::string d;
        poe32le(d, 40);
        poe32le(d, static_cast<std::uint32_t>(img.largura));
        // Doubled to count the mask rows too, matching the halving in ler_dib.
        poe32le(d, static_cast<std::uint32_t>(img.altura * 2));
        poe16le(d, 1);
        poe16le(d, 32);
        for (int i = 0; i < 6; ++i) poe32le(d, 0);
        for (int y = img.altura - 1; y >= 0; --y) {
            for (int x = 0; x < img.largura; ++x) {
                const auto* px = &img.rgba[(static_cast<std::size_t>(y) * img.largura + x) * 4];
                d.push_back(static_cast<char>(px[2]));
                d.push_back(static_cast<char>(px[1]));
                d.push_back(static_cast<char>(px[0]));
                d.push_back(static_cast<char>(px[3]));
            }
        }
        const std::size_t passo_mascara = ((static_cast<std::size_t>(img.largura) + 31) / 32) * 4;
        // The mask is still written, all zeros, because the doubled height promises it;
        // transparency is in the alpha bytes.
        d.append(passo_mascara * static_cast<std::size_t>(img.altura), '\0');
        corpos.push_back(std::move(d));
    }
    std::string ico;
    poe16le(ico, 0);
    poe16le(ico, 1);
    poe16le(ico, static_cast<std::uint16_t>(imagens.size()));
    // Bodies start right after the directory, in the same order as the entries. With two images
    // the first is at 38; if it is 16x16 it takes 40 + 1024 + 64 = 1128 bytes, so the second is at
    // 1166.
    std::uint32_t pos = 6 + 16 * static_cast<std::uint32_t>(imagens.size());
    for (std::size_t i = 0; i < imagens.size(); ++i) {
        // The size field is one byte, and 0 stands for 256.
        ico.push_back(static_cast<char>(imagens[i].largura >= 256 ? 0 : imagens[i].largura));
        ico.push_back(static_cast<char>(imagens[i].altura >= 256 ? 0 : imagens[i].altura));
        ico.push_back('\0');
        ico.push_back('\0');
        poe16le(ico, 1);
        poe16le(ico, 32);
        poe32le(ico, static_cast<std::uint32_t>(corpos[i].size()));
        poe32le(ico, pos);
        pos += static_cast<std::uint32_t>(corpos[i].size());
    }
    for (const std::string& c : corpos) ico += c;
    return ico;
}

std::string base64(std::string_view bytes) {
    // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte. Five input bytes need 8
    // characters, so 9 are reserved and the resize drops the last.
    std::string saida(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    saida.resize(static_cast<std::size_t>(n));
    return saida;
}

ImagemRgba desenhar_icone(int lado) {
    ImagemRgba img{lado, lado, std::vector<std::uint8_t>(static_cast<std::size_t>(lado) * lado * 4)};
    const double s = lado;
    const double r = s * 0.22;  // corner radius
    // Cyan -> blue -> violet, as the window header.
    const double c[3][3] = {{0x22, 0xd3, 0xee}, {0x3b, 0x82, 0xf6}, {0x8b, 0x5c, 0xf6}};
    // Coverage of a pixel by a shape, from 4x4 samples.
    auto cobertura = [&](int px, int py, auto&& dentro) {
        int n = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                if (dentro(px + (i + 0.5) / 4, py + (j + 0.5) / 4)) ++n;
        return n / 16.0;
    };
    // Measures how far a point lies outside the square inset by r; along the straight edges one
    // distance is 0, so just the corners are rounded. With s = 100, r is 22: (10, 10) gives 288 <=
    // 484, inside, and (2, 2) gives 800, outside.
    auto tile = [&](double x, double y) {
        double dx = std::max({r - x, 0.0, x - (s - r)});
        double dy = std::max({r - y, 0.0, y - (s - r)});
        return dx * dx + dy * dy <= r * r;
    };
    // Works in fractions of the side, with v growing downwards. The head narrows from a half-width
    // of 0.276 at v = 0.46 to a point at 0.70, overlapping the shaft so no gap shows; a separate
    // bar lies below.
    auto seta = [&](double x, double y) {
        const double u = x / s, v = y / s;
        const bool haste = u >= 0.42 && u <= 0.58 && v >= 0.18 && v <= 0.52;
        const bool ponta = v >= 0.46 && v <= 0.70 && std::abs(u - 0.5) <= (0.70 - v) * 1.15;
        const bool base = u >= 0.24 && u <= 0.76 && v >= 0.76 && v <= 0.84;
        return haste || ponta || base;
    };
    for (int y = 0; y < lado; ++y) {
        for (int x = 0; x < lado; ++x) {
            // Runs from 0 at the top-left corner to 1 at the bottom-right. Each half blends two
            // neighbouring colours: t = 0.75 gives k = 1, f = 0.5, midway between the second and
            // third.
            const double t = (x + y) / (2.0 * (s - 1));
            const int k = t < 0.5 ? 0 : 1;
            const double f = t < 0.5 ? t * 2 : (t - 0.5) * 2;
            double cor[3];
            for (int i = 0; i < 3; ++i) cor[i] = c[k][i] + (c[k + 1][i] - c[k][i]) * f;
            const double a_tile = cobertura(x, y, tile);
            const double a_seta = cobertura(x, y, seta);
            auto* px = &img.rgba[(static_cast<std::size_t>(y) * lado + x) * 4];
            // Arrow coverage mixes the gradient towards white, while tile coverage goes to alpha
            // alone, so edge colours are not premultiplied.
            for (int i = 0; i < 3; ++i) px[i] = static_cast<std::uint8_t>(std::lround(cor[i] + (255 - cor[i]) * a_seta));
            px[3] = static_cast<std::uint8_t>(std::lround(255 * a_tile));
        }
    }
    return img;
}

}  // namespace janela
