#pragma once
// The program's one XLSX workbook writer, a thin owner of a libxlsxwriter
// workbook. Rows and columns count from 0 (A1 is 0, 0). Styles are plain
// values; equal styles share one format of the file. Text is always written
// as a text cell (never read as a formula or a number), formulas carry the
// result the program computed, so a reader that does not recalculate shows
// the right value. The workbook is kept in memory and `salvar` writes it
// under a temporary name beside the target and renames it into place.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/erros.hpp"
#include "export/saida.hpp"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace planilha {

using exportacao::ErroPermissao;
using exportacao::ErroSaida;

// The XLSX writer is not available in this installation. Raised before any
// file is touched.
class ErroSemEscritor : public dorvalen::Erro {
public:
    ErroSemEscritor();
};

// Whether the writer can be used. It is linked into the program, so only a
// test that says otherwise (definir_disponivel(false)) makes it false.
bool disponivel();

// A calendar date without time of day.
struct Data {
    int ano = 0, mes = 0, dia = 0;
    auto operator<=>(const Data&) const = default;
};
// True for a real date of the Gregorian calendar between years 1 and 9999.
bool data_valida(int ano, int mes, int dia);

enum class Horizontal { padrao, esquerda, centro, direita };

struct Estilo {
    bool negrito = false;
    bool italico = false;
    double tamanho = 0;                  // font size in points; 0: the default
    std::optional<std::uint32_t> cor;    // font colour, 0xRRGGBB
    std::optional<std::uint32_t> fundo;  // solid fill, 0xRRGGBB
    std::optional<std::uint32_t> borda;  // thin line of this colour on the four sides
    Horizontal horizontal = Horizontal::padrao;
    bool centro_vertical = false;
    bool quebrar = false;                // wrap text
    std::string formato;                 // number format; empty: General
    auto operator<=>(const Estilo&) const = default;
    bool padrao() const { return *this == Estilo{}; }
};

// Excel's limits, checked before libxlsxwriter sees a value.
inline constexpr std::uint32_t MAX_LINHAS = 1048576;
inline constexpr std::uint16_t MAX_COLUNAS = 16384;
inline constexpr std::size_t MAX_TEXTO = 32767;  // characters of one cell

class Pasta;

// A style made a format of one workbook (Pasta::formato), for writers that
// fill many cells with few styles. Default: no format.
struct Formato {
    lxw_format* f = nullptr;
};

class Folha {
public:
    // `texto` longer than a cell holds is cut to MAX_TEXTO characters; an
    // empty text is a cell without value (see vazio).
    void texto(std::uint32_t linha, std::uint16_t coluna, std::string_view texto, Formato formato);
    void numero(std::uint32_t linha, std::uint16_t coluna, double valor, Formato formato);
    void data(std::uint32_t linha, std::uint16_t coluna, Data valor, Formato formato);
    // `formula` begins with "="; `resultado` is what the file says it gives.
    void formula(std::uint32_t linha, std::uint16_t coluna, std::string_view formula, double resultado,
                 Formato formato);
    // A cell without value that still carries its format; nothing at all
    // without one.
    void vazio(std::uint32_t linha, std::uint16_t coluna, Formato formato);

    // The same with a style.
    void texto(std::uint32_t linha, std::uint16_t coluna, std::string_view t, const Estilo& estilo = {});
    void numero(std::uint32_t linha, std::uint16_t coluna, double valor, const Estilo& estilo = {});
    void data(std::uint32_t linha, std::uint16_t coluna, Data valor, const Estilo& estilo = {});
    void formula(std::uint32_t linha, std::uint16_t coluna, std::string_view f, double resultado,
                 const Estilo& estilo = {});
    void vazio(std::uint32_t linha, std::uint16_t coluna, const Estilo& estilo);
    void largura(std::uint16_t coluna, double largura);  // character widths
    void altura(std::uint32_t linha, double pontos);
    // The rows above `linha` and the columns left of `coluna` stay in view.
    void congelar(std::uint32_t linha, std::uint16_t coluna);
    void filtro(std::uint32_t linha1, std::uint16_t coluna1, std::uint32_t linha2, std::uint16_t coluna2);

private:
    friend class Pasta;
    Folha(Pasta& pasta, lxw_worksheet* ws) : pasta_(pasta), ws_(ws) {}
    Pasta& pasta_;
    lxw_worksheet* ws_;
};

class Pasta {
public:
    // A new, empty workbook that `salvar` will write to `destino`. Throws
    // ErroSemEscritor when the writer is not available and ErroSaida when
    // the target's folder cannot take the temporary file.
    explicit Pasta(std::filesystem::path destino);
    // Without `salvar`, nothing is left on disk.
    ~Pasta();
    Pasta(const Pasta&) = delete;
    Pasta& operator=(const Pasta&) = delete;

    // Appends a sheet named `nome` after the others; the first is the active one.
    Folha& folha(std::string_view nome);
    // Writes the workbook and moves it over `destino`. ErroPermissao when the
    // target is open in a spreadsheet program or access is denied;
    // ErroSaida for other failures. The workbook cannot be used afterwards.
    void salvar();

    // The workbook's format of a style (made once, then shared).
    Formato formato(const Estilo& estilo);

private:
    std::filesystem::path destino_;
    std::unique_ptr<exportacao::SaidaTemporaria> saida_;
    lxw_workbook* wb_ = nullptr;
    std::vector<std::unique_ptr<Folha>> folhas_;
    std::map<Estilo, lxw_format*> formatos_;
};

// Column letters of a column counted from 1: 1 is A, 26 Z, 27 AA.
std::string letras_coluna(int numero);
// A1-style reference of a 0-based cell: (0, 0) is "A1".
std::string referencia(std::uint32_t linha, std::uint16_t coluna);

}  // namespace planilha
