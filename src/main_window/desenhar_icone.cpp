// Writes the program's icon file: build/dorvalen-desenhar-icone ARQUIVO.
#include <cstdio>
#include <fstream>

#include "main_window/icone.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("uso: dorvalen-desenhar-icone ARQUIVO.ico\n", stderr);
        return 2;
    }
    std::vector<janela::ImagemRgba> imagens;
    for (int lado : {16, 24, 32, 48, 64, 128, 256}) imagens.push_back(janela::desenhar_icone(lado));
    std::ofstream f(argv[1], std::ios::binary | std::ios::trunc);
    f << janela::montar_ico(imagens);
    return f.good() ? 0 : 1;
}
