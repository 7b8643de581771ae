#pragma once
// What the export tests share: a temporary folder, records built field by
// field, whole-file reads, and XLSX files read back by openpyxl.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/arquivos.hpp"
#include "apoio/apoio_testes.hpp"
#include "platform/processo.hpp"
#include "store/nota.hpp"

namespace teste_export {

using nlohmann::json;
namespace fs = std::filesystem;

inline std::string ler(const fs::path& p) { return dorvalen::ler_arquivo_inteiro(p).value_or("<ausente>"); }

inline void gravar(const fs::path& p, const std::string& conteudo) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << conteudo;
}

// The workbook as ler_xlsx.py sees it; fails the test when it cannot be read.
inline json ler_xlsx(const fs::path& p) {
    auto r = plataforma::executar({"/usr/bin/python3", DORVALEN_LER_XLSX, p.string()}, std::chrono::seconds(60));
    EXPECT_EQ(r.codigo, 0) << r.erro << r.falha;
    if (r.codigo != 0) return json::object();
    return json::parse(r.saida);
}

inline const json& folha(const json& wb, const std::string& nome) {
    for (const json& f : wb["folhas"])
        if (f["nome"] == nome) return f;
    static const json vazio = json::object();
    ADD_FAILURE() << "no sheet " << nome;
    return vazio;
}

// The cell at `ref`, or null when the file holds none there.
inline json celula(const json& folha, const std::string& ref) {
    if (!folha.contains("celulas") || !folha["celulas"].contains(ref)) return nullptr;
    return folha["celulas"][ref];
}

// Files of a folder, by name (temporary files of a failed write included).
inline std::vector<std::string> nomes_em(const fs::path& pasta) {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(pasta)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

}  // namespace teste_export

#include <iomanip>
#include <sstream>

#include "export/relatorios.hpp"

namespace teste_export {

inline std::string fixture(const std::string& nome) { return teste::ler_fixture("export/" + nome); }

// A cell value written so a table of cases can compare it: the text itself,
// "n:<number>", "i:<whole>", "d:YYYY-MM-DD", "nada" (no value) or "ausente"
// (the row lacks the title).
inline std::string rep(const relatorios::Valor& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    std::ostringstream o;
    if (const auto* d = std::get_if<double>(&v)) o << "n:" << std::setprecision(15) << *d;
    else if (const auto* i = std::get_if<std::int64_t>(&v)) o << "i:" << *i;
    else if (const auto* dt = std::get_if<relatorios::Data>(&v))
        o << "d:" << std::setfill('0') << std::setw(4) << dt->ano << '-' << std::setw(2) << dt->mes << '-'
          << std::setw(2) << dt->dia;
    else return "nada";
    return o.str();
}

inline std::string rep(const relatorios::Linha& l, std::string_view titulo) {
    auto it = l.find(titulo);
    return it == l.end() ? "ausente" : rep(it->second);
}

// `xml` with the first `de` replaced by `para` (the fixture must hold it).
inline std::string trocar(std::string xml, const std::string& de, const std::string& para) {
    const auto p = xml.find(de);
    EXPECT_NE(p, std::string::npos) << de;
    if (p != std::string::npos) xml.replace(p, de.size(), para);
    return xml;
}

// The fixtures with firms whose CNPJs have letters (12ABC34501DE35 is the
// Receita Federal's example) and keys that carry the issuer's, their check
// digits worked out by the character values (ASCII minus 48).
inline const std::string CHAVE_NFE_LETRAS = "26180812ABC34501DE35550010000016871922133317";
inline const std::string CHAVE_CTE_LETRAS = "352405ZX987654000192570010000012341000012343";
inline const std::string CHAVE_NFSE_LETRAS = "35503082212ABC34501DE35000000000004224050000000010";

// NF-e of 12ABC34501DE35 to A1B2C3D4E5F668.
inline std::string nfe_com_letras() {
    const std::string antiga = "35240512345678000195550010000001001000001009";
    std::string x = trocar(trocar(fixture("nfe_itens.xml"), antiga, CHAVE_NFE_LETRAS), antiga, CHAVE_NFE_LETRAS);
    x = trocar(x, "<CNPJ>12345678000195</CNPJ>", "<CNPJ>12ABC34501DE35</CNPJ>");
    return trocar(x, "<CPF>12345678909</CPF>", "<CNPJ>A1B2C3D4E5F668</CNPJ>");
}

// CT-e of ZX987654000192 from 12ABC34501DE35 to 98765432000Q07, carrying
// the NF-e of nfe_com_letras().
inline std::string cte_com_letras() {
    std::string x = trocar(fixture("cte.xml"), "35240511222333000144570010000000771000000770", CHAVE_CTE_LETRAS);
    x = trocar(x, "<CNPJ>11222333000144</CNPJ>", "<CNPJ>ZX987654000192</CNPJ>");
    x = trocar(x, "<CNPJ>12345678000195</CNPJ>", "<CNPJ>12ABC34501DE35</CNPJ>");
    x = trocar(x, "<CNPJ>98765432000110</CNPJ>", "<CNPJ>98765432000Q07</CNPJ>");
    return trocar(x, "35240512345678000195550010000001001000001009", CHAVE_NFE_LETRAS);
}

// NFS-e of 12ABC34501DE35 to A1B2C3D4E5F668.
inline std::string nfse_com_letras() {
    std::string x =
        trocar(fixture("nfse.xml"), "35503082212345678000195000000000004224050000000012", CHAVE_NFSE_LETRAS);
    x = trocar(trocar(x, "<CNPJ>12345678000195</CNPJ>", "<CNPJ>12ABC34501DE35</CNPJ>"), "<CNPJ>12345678000195</CNPJ>",
               "<CNPJ>12ABC34501DE35</CNPJ>");
    return trocar(x, "<CPF>12345678909</CPF>", "<CNPJ>A1B2C3D4E5F668</CNPJ>");
}

}  // namespace teste_export
