#pragma once
// The program's icon file (Dorvalen.ico): a Windows icon whose entries are
// PNG images or 32/24-bit device-independent bitmaps. Tk on X11 cannot take
// an .ico, so the window decodes the entries itself and hands them to
// `wm iconphoto` as PNG images.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace janela {

struct ImagemRgba {
    int largura = 0;
    int altura = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

// A PNG file (8-bit RGBA, no interlace) of the image.
std::string codificar_png(const ImagemRgba& img);

// The entries of an icon file, each as PNG bytes, in file order. Throws
// std::runtime_error for a file that is not an icon or an entry it cannot
// read (a palette bitmap, a cut file).
std::vector<std::string> entradas_ico(std::string_view arquivo);

// An icon file holding `imagens` as 32-bit bitmap entries (and, for sizes of
// 256, as PNG entries, as Windows expects).
std::string montar_ico(const std::vector<ImagemRgba>& imagens);

// Base64 of `bytes` (what Tk's photo -data takes).
std::string base64(std::string_view bytes);

// The program's own icon drawn at `lado` pixels: a rounded tile in the
// header's cyan-to-violet gradient with a white download arrow.
ImagemRgba desenhar_icone(int lado);

}  // namespace janela
