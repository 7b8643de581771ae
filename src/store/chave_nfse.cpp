// The 50-character key of a national NFS-e, and filling it into the stored
// NFS-e rows that lack it. The search runs over the raw text of the file (a
// hand-written scan: the file may be large and std::regex recurses per
// character).
#include "store/armazenamento.hpp"
#include "store/formatadores.hpp"
#include "base/arquivos.hpp"
#include "base/texto.hpp"

#include <fstream>
#include <tuple>
#include <iterator>

namespace nfse_core {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t TAM_CHAVE = 50;

bool caractere_chave(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// A word character as a regular expression sees one: ASCII letters, digits,
// the underscore, and (as an approximation of Unicode letters) every byte of
// a non-ASCII character.
bool caractere_palavra(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool chave_em(std::string_view t, std::size_t pos) {
    if (pos + TAM_CHAVE > t.size()) return false;
    for (std::size_t i = 0; i < TAM_CHAVE; ++i) {
        if (!caractere_chave(t[pos + i])) return false;
    }
    return true;
}

// After the "<" at `lt`: an optional "prefix:" of word characters, then
// `nome`. Returns the position after the name, or npos.
std::size_t depois_do_nome(std::string_view t, std::size_t lt, std::string_view nome) {
    std::size_t p = lt + 1;
    if (t.substr(p, nome.size()) == nome) return p + nome.size();
    std::size_t q = p;
    while (q < t.size() && caractere_palavra(t[q])) ++q;
    if (q > p && q < t.size() && t[q] == ':' && t.substr(q + 1, nome.size()) == nome) return q + 1 + nome.size();
    return std::string_view::npos;
}

// `Id="NFS` + key + `"` inside the start tag that begins at `inicio` and
// runs to the next ">" (or the end of the text). The last one in the tag
// wins, as a greedy match would take it.
std::string id_no_tag(std::string_view t, std::size_t inicio) {
    static constexpr std::string_view ID = "Id=\"NFS";
    std::size_t fim = t.find('>', inicio);
    if (fim == std::string_view::npos) fim = t.size();
    std::string achada;
    for (std::size_t p = t.find(ID, inicio); p != std::string_view::npos && p < fim; p = t.find(ID, p + 1)) {
        if (p > 0 && caractere_palavra(t[p - 1])) continue;
        const std::size_t k = p + ID.size();
        if (chave_em(t, k) && k + TAM_CHAVE < t.size() && t[k + TAM_CHAVE] == '"' && k + TAM_CHAVE <= fim) {
            achada = std::string(t.substr(k, TAM_CHAVE));
        }
    }
    return achada;
}

}  // namespace

std::string chave_nfse_no_texto(std::string_view t) {
    for (std::size_t lt = t.find('<'); lt != std::string_view::npos; lt = t.find('<', lt + 1)) {
        const std::size_t p = depois_do_nome(t, lt, "infNFSe");
        if (p == std::string_view::npos) continue;
        std::string k = id_no_tag(t, p);
        if (!k.empty()) return k;
    }
    for (std::size_t lt = t.find('<'); lt != std::string_view::npos; lt = t.find('<', lt + 1)) {
        const std::size_t p = depois_do_nome(t, lt, "chNFSe");
        if (p == std::string_view::npos || p >= t.size() || t[p] != '>') continue;
        if (chave_em(t, p + 1) && p + 1 + TAM_CHAVE < t.size() && t[p + 1 + TAM_CHAVE] == '<') {
            return std::string(t.substr(p + 1, TAM_CHAVE));
        }
    }
    return {};
}

std::string chave_nfse_nacional(std::string_view chave, const fs::path& arquivo) {
    std::string k = chave_nfse_normalizada(chave);
    if (dorvalen::texto::utf8_tamanho(k) == TAM_CHAVE) return k;
    if (arquivo.empty()) return {};
    try {
        const auto texto = dorvalen::ler_arquivo_inteiro(arquivo);
        if (!texto) return {};
        return chave_nfse_no_texto(*texto);
    } catch (...) {
        return {};
    }
}

std::string chave_nfse_nacional(const Nota& nota) {
    return chave_nfse_nacional(texto_de(nota.chave), fs::path(texto_de(nota.arquivo)));
}

// Rows filed without a national key wait in `chaves_pendentes` (filled by
// filing and, once, by the migration); each is read once: a file that yields
// no key is not read again at every opening. A row that gets its key and
// finds another row holding it becomes one row with it (the better copy).
// A long queue tells `progresso` how far it is every few thousand files.
void Armazenamento::_preencher_chaves_nfse(const FuncaoLog& progresso) noexcept {
    constexpr std::size_t A_CADA = 2000;
    try {
        std::vector<std::pair<std::string, std::optional<std::string>>> linhas;
        {
            auto c = conn_.preparar(
                "SELECT p.id_doc, n.arquivo FROM chaves_pendentes p LEFT JOIN notas n ON n.id_doc=p.id_doc "
                "AND n.modelo='NFSE' AND (n.chave IS NULL OR n.chave='')");
            while (c.passo()) linhas.emplace_back(c.texto(0).value_or(""), c.texto(1));
        }
        if (linhas.empty()) return;
        banco::Transacao tx(conn_);
        auto upd = conn_.preparar("UPDATE notas SET chave=? WHERE id_doc=?");
        auto tira = conn_.preparar("DELETE FROM chaves_pendentes WHERE id_doc=?");
        std::size_t lidas = 0;
        for (const auto& [id, arquivo] : linhas) {
            if (progresso && linhas.size() >= A_CADA && lidas % A_CADA == 0) {
                progresso("Atualizando o banco de dados: lendo as chaves das NFS-e nos seus arquivos (" +
                          std::to_string(lidas) + " de " + std::to_string(linhas.size()) + ")…");
            }
            ++lidas;
            if (arquivo) {
                const std::string k = chave_nfse_nacional({}, fs::path(*arquivo));
                if (!k.empty()) {
                    upd.reiniciar();
                    upd.ligar_todos(k, id).executar();
                    _unir_chave(k);
                }
            }
            tira.reiniciar();
            tira.ligar(1, id).executar();
        }
        tx.confirmar();
        _apos_confirmar();
    } catch (...) {
        // Best effort; the queue stays for the next opening.
        remover_.clear();
    }
}

void Armazenamento::_unir_chave(const std::string& chave) {
    std::vector<Linha> linhas = _linhas_com_chave(chave, "");
    if (linhas.size() < 2) return;
    // The best copy stays: the most complete file, then the row identified by
    // its key, then the latest filing.
    std::vector<QualidadeCopia> q;
    q.reserve(linhas.size());
    for (const auto& l : linhas) q.push_back(_qualidade(l));
    std::size_t melhor = 0;
    for (std::size_t i = 1; i < linhas.size(); ++i) {
        const auto& a = linhas[i];
        const auto& b = linhas[melhor];
        const auto chave_a = std::make_tuple(q[i], a.id_doc == a.chave, a.baixado_em);
        const auto chave_b = std::make_tuple(q[melhor], b.id_doc == b.chave, b.baixado_em);
        if (chave_a > chave_b) melhor = i;
    }
    Linha fica = linhas[melhor];
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        if (i == melhor) continue;
        _unir(fica, linhas[i]);
        if (!fica.manifestado) {
            fica.manifestado = linhas[i].manifestado;
            fica.manifestacao = linhas[i].manifestacao;
        }
    }
}

}  // namespace nfse_core
