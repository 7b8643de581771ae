#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fputs("Dorvalen: a janela principal ainda não está disponível nesta versão.\n", stderr);
    return 1;
}
