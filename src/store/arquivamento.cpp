// Filing a document: its XML file in the tree and its row in `notas`. The
// group's transaction and flushes that make a batch of filings durable are
// in lote.cpp.
#include "store/armazenamento.hpp"
#include "store/busca_xml_interno.hpp"
#include "store/arvore_xml.hpp"
#include "store/busca_xml.hpp"
#include "store/lote_interno.hpp"
#include "base/afirmacao.hpp"
#include "base/arquivos.hpp"
#include "base/gravacao_atomica.hpp"
#include "base/identificadores.hpp"
#include "store/formatadores.hpp"
#include "store/nome_arquivo.hpp"
#include "base/texto.hpp"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

namespace nfse_core {

namespace fs = std::filesystem;
using dorvalen::descrever_erro_arquivo;
using dorvalen::sincronizar_pasta;

namespace {

std::string md5_hex(std::string_view dados) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(dados.data(), dados.size(), d, &n, EVP_md5(), nullptr) != 1) {
        throw ErroArmazenamento("Não foi possível calcular o resumo MD5 do documento.");
    }
    return dorvalen::texto::hex({d, n});
}

// UTF-16 or UTF-32 bytes: a line feed byte there is half a character.
bool texto_largo(std::string_view b) {
    if (b.size() >= 2 && ((b[0] == '\xFF' && b[1] == '\xFE') || (b[0] == '\xFE' && b[1] == '\xFF'))) return true;
    return b.substr(0, 4).find('\0') != std::string_view::npos;
}

// The Windows line end for every bare line feed; a CR LF stays CR LF (never
// CR CR LF, which a parser would read as two line ends and break the
// signature) and nothing else changes.
std::string com_crlf(std::string_view b) {
    if (texto_largo(b)) return std::string(b);
    std::string s;
    s.reserve(b.size() + b.size() / 32);
    std::size_t de = 0;
    for (std::size_t lf = b.find('\n'); lf != std::string_view::npos; lf = b.find('\n', lf + 1)) {
        if (lf == 0 || b[lf - 1] != '\r') {
            s.append(b.substr(de, lf - de));
            s += '\r';
            de = lf;
        }
    }
    s.append(b.substr(de));
    return s;
}

// Records that recognition makes of documents; anything else (a root name)
// may be an event.
bool tipo_de_documento(std::string_view tipo) {
    return tipo == "NFSe" || tipo == "NFe" || tipo == "CTe" || tipo == "NFe (resumo)" || tipo == "CTe (resumo)" ||
           tipo == "DESCONHECIDO";
}

bool contem(std::string_view t, std::string_view s) { return t.find(s) != std::string_view::npos; }

[[noreturn]] void falha_gravar(const fs::path& caminho, int erro) {
    throw ErroArmazenamento("Não foi possível gravar o arquivo " + caminho.string() + ": " +
                            descrever_erro_arquivo(erro) + ".");
}

const char* descricao_qualidade(QualidadeCopia q) {
    switch (q) {
        case QualidadeCopia::completa: return "não traz o protocolo de autorização";
        case QualidadeCopia::resumo: return "é só um resumo";
        default: return "não pôde ser lida";
    }
}

}  // namespace

bool dentro_de(const fs::path& dentro, const fs::path& raiz) {
    auto r = raiz.begin();
    auto d = dentro.begin();
    for (; r != raiz.end(); ++r, ++d) {
        if (d == dentro.end() || *d != *r) return false;
    }
    return true;
}

QualidadeCopia qualidade_copia(std::string_view tipo, std::string_view xml) {
    using enum QualidadeCopia;
    if (tipo == "NFe (resumo)" || tipo == "CTe (resumo)") return resumo;
    if (tipo == "NFe") return contem(xml, "protNFe") ? autorizada : completa;
    if (tipo == "CTe") return contem(xml, "protCTe") ? autorizada : completa;
    if (tipo == "NFSe") return autorizada;
    if (dorvalen::texto::comeca_com(tipo, "Evento")) {
        if (dorvalen::texto::termina_com(tipo, "(resumo)")) return resumo;
        // The service's answer (retEvento with its protocol), or the national
        // NFS-e event the environment registered (infEvento over the request).
        return (contem(xml, "retEvento") && contem(xml, "nProt")) || contem(xml, "pedRegEvento") ? autorizada
                                                                                                 : completa;
    }
    return ilegivel;
}

// ---- files ----

banco::Comando& Armazenamento::_comando(std::optional<banco::Comando>& c, std::string_view sql) {
    if (!c) c.emplace(conn_.preparar(sql));
    c->reiniciar();
    return *c;
}

fs::path Armazenamento::_pasta_segura(const fs::path& subpasta) {
    // The lock covers the set only: another thread making its own folders
    // meanwhile meets ours as existing ones (EEXIST), checked the same way.
    auto conhecida = [this](const fs::path& p) {
        const std::lock_guard trava(pastas_m_);
        return pastas_verificadas_.contains(p.native());
    };
    auto conhecer = [this](const fs::path& p) {
        const std::lock_guard trava(pastas_m_);
        pastas_verificadas_.insert(p.native());
    };
    if (conhecida(subpasta)) return subpasta;
    auto fora = [&] {
        return ErroArmazenamento("A pasta " + subpasta.string() +
                                 " leva para fora da pasta xml dos dados (link simbólico); o documento não foi gravado.");
    };
    auto nao_criou = [&](int erro) {
        return ErroArmazenamento("Não foi possível criar a pasta " + subpasta.string() + ": " +
                                 descrever_erro_arquivo(erro) + ".");
    };
    // Level by level from the xml folder, so no folder is ever made through
    // a link that leaves the tree. A real folder made or found inside a
    // checked one lies in the tree; only a link has its target resolved.
    fs::path atual = pasta_xml_;
    bool por_link = false;
    for (const auto& parte : subpasta.lexically_relative(pasta_xml_)) {
        atual /= parte;
        if (conhecida(atual)) continue;
        if (::mkdir(atual.c_str(), 0755) != 0) {
            if (errno != EEXIST) throw nao_criou(errno);
            struct stat st {};
            if (::lstat(atual.c_str(), &st) != 0) throw nao_criou(errno);
            if (S_ISLNK(st.st_mode)) {
                std::error_code ec;
                const fs::path real = fs::canonical(atual, ec);
                if (ec || !dentro_de(real, raiz_real_)) throw fora();
                if (!fs::is_directory(real, ec)) throw nao_criou(ENOTDIR);
                por_link = true;
            } else if (!S_ISDIR(st.st_mode)) {
                throw nao_criou(ENOTDIR);
            }
        }
        if (!por_link) conhecer(atual);
    }
    if (por_link) {
        std::error_code ec;
        const fs::path real = fs::canonical(subpasta, ec);
        if (ec || !dentro_de(real, raiz_real_)) throw fora();
        conhecer(subpasta);
    }
    return subpasta;
}

namespace {

// `fd` is still the file at `caminho` (no other store put its copy there).
bool ainda_e(int fd, const fs::path& caminho) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::lstat(caminho.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// A new file is created in place (O_EXCL: never over another's file) and,
// inside a group, synced by the group's one flush before its commit: a
// committed row never points at a file that is not whole on disk, and a
// file that a crash cut short has no row (the next filing replaces it).
// A file that exists already is written under a temporary name, synced and
// renamed over it: a reader (or a second store filing the same document)
// never sees half a file and an old copy is never lost to a failed write.
// Outside a group every file is synced at once.
void Armazenamento::_gravar(const fs::path& caminho, std::string_view conteudo) {
    const int novo = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (novo >= 0) {
        int erro = 0;
        if (!dorvalen::gravar_tudo(novo, conteudo)) {
            erro = errno ? errno : EIO;
        } else if (lote_) {
            lote_->escoar(novo);
        } else if (::fsync(novo) != 0) {
            erro = errno;
        }
        if (erro != 0 && ainda_e(novo, caminho)) ::unlink(caminho.c_str());
        if (::close(novo) != 0 && erro == 0) erro = errno;
        if (erro != 0) falha_gravar(caminho, erro);
        if (lote_) {
            sincronizar_ = true;
        } else {
            sincronizar_pasta(caminho.parent_path());
        }
        return;
    }
    if (errno != EEXIST) falha_gravar(caminho, errno);

    // In the staging folder (a folder of the tree on another disk: beside
    // the target), which opening clears of dead writers' files.
    dorvalen::OpcoesGravacao opcoes;
    opcoes.pasta_temporaria = temporarios_;
    try {
        dorvalen::gravar_arquivo_atomico(caminho, conteudo, opcoes);
    } catch (const dorvalen::ErroArquivo& e) {
        falha_gravar(caminho, e.erro());
    }
}

// ---- rows ----

// The row of the identity and the other rows of the key, in one lookup.
Armazenamento::Copias Armazenamento::_copias(std::string_view id_doc, std::string_view chave) {
    auto& c = _comando(busca_id_,
                       "SELECT id_doc, tipo, numero, chave, arquivo, baixado_em, manifestado, manifestacao FROM notas "
                       "WHERE id_doc=?1 UNION ALL "
                       "SELECT id_doc, tipo, numero, chave, arquivo, baixado_em, manifestado, manifestacao FROM notas "
                       "WHERE ?2<>'' AND chave=?2 AND id_doc<>?1");
    c.ligar_todos(id_doc, chave);
    Copias r;
    while (c.passo()) {
        Linha l{c.texto(0).value_or(""), c.texto(1).value_or(""), c.texto(2).value_or(""), c.texto(3).value_or(""),
                c.texto(4).value_or(""), c.texto(5).value_or(""), c.texto(6), c.texto(7)};
        if (l.id_doc == id_doc) {
            r.mesma = std::move(l);
        } else {
            r.gemeas.push_back(std::move(l));
        }
    }
    c.reiniciar();
    return r;
}

std::vector<Armazenamento::Linha> Armazenamento::_linhas_com_chave(std::string_view chave, std::string_view exceto_id) {
    std::vector<Linha> r;
    if (chave.empty()) return r;
    auto& c = _comando(busca_chave_,
                       "SELECT id_doc, tipo, numero, chave, arquivo, baixado_em, manifestado, manifestacao FROM notas "
                       "WHERE chave=? AND id_doc<>?");
    c.ligar_todos(chave, exceto_id);
    while (c.passo()) {
        r.push_back(Linha{c.texto(0).value_or(""), c.texto(1).value_or(""), c.texto(2).value_or(""),
                          c.texto(3).value_or(""), c.texto(4).value_or(""), c.texto(5).value_or(""), c.texto(6),
                          c.texto(7)});
    }
    c.reiniciar();
    return r;
}

QualidadeCopia Armazenamento::_qualidade(const Linha& l) {
    const auto xml = l.arquivo.empty() ? std::nullopt : dorvalen::ler_arquivo_inteiro(l.arquivo);
    if (!xml) return QualidadeCopia::sem_arquivo;
    return qualidade_copia(l.tipo, *xml);
}

void Armazenamento::_unir(const Linha& fica, const Linha& perde) {
    if (!fica.manifestado && perde.manifestado) {
        conn_.preparar("UPDATE notas SET manifestado=?, manifestacao=? WHERE id_doc=?")
            .ligar_todos(perde.manifestado, perde.manifestacao, fica.id_doc)
            .executar();
    }
    conn_.preparar("DELETE FROM notas WHERE id_doc=?").ligar(1, perde.id_doc).executar();
    if (!perde.arquivo.empty() && perde.arquivo != fica.arquivo) remover_.push_back(perde.arquivo);
}

// ---- filing ----

fs::path Armazenamento::inserir_nota(std::int64_t nsu, const MetaDocumento& meta, std::string_view xml,
                                     std::string_view empresa_cnpj, const FuncaoLog& log,
                                     const ArquivoAdiantado* adiantado) {
    if (!tipo_de_documento(meta.tipo)) {
        if (auto ev = reconhecer_evento(xml)) {
            if (adiantado) descartar(*adiantado);
            return arquivar_evento(nsu, *ev, xml, empresa_cnpj, log);
        }
    }
    // Only 0-9 and A-Z reach the path: the company comes from the configuration.
    const std::string emp = doc_normalizado(empresa_cnpj);
    fs::path caminho = _arquivar(nsu, meta, _identidade(meta, xml, emp), xml, emp, log, adiantado);
    _ligar_eventos_sem_empresa(meta.chave, emp, log);
    return caminho;
}

void Armazenamento::_ligar_eventos_sem_empresa(const std::string& chave, const std::string& emp,
                                               const FuncaoLog& log) {
    if (chave.empty() || emp.empty()) return;
    // An event's key is the document's key, "_", its code and sequence: the
    // range below is those of this document (the index on chave serves it;
    // the unary "+" keeps the planner off the company index, whose rows
    // without a company would otherwise be read whole at every filing). They
    // are taken in the order that index gave them.
    std::vector<std::pair<std::int64_t, std::string>> orfaos;
    {
        banco::Comando& c = _consulta(
            "SELECT COALESCE(nsu, 0), arquivo FROM notas WHERE chave > ? AND chave < ? AND +empresa_cnpj IS NULL "
            "ORDER BY data_iso, nsu, rowid");
        struct Reinicio {
            banco::Comando& c;
            ~Reinicio() { c.reiniciar(); }
        } reinicio{c};
        c.ligar_todos(chave + "_", chave + "`");
        while (c.passo()) orfaos.emplace_back(c.inteiro(0).value_or(0), c.texto(1).value_or(""));
    }
    // Each is filed again as an event of the company is: beside its document,
    // under the company's folder (the old file goes once the row moved).
    for (const auto& [nsu, arquivo] : orfaos) {
        const std::optional<std::string> xml = dorvalen::ler_arquivo_inteiro(arquivo);
        if (!xml) continue;
        const std::optional<EventoFiscal> ev = reconhecer_evento(*xml);
        if (!ev || ev->chave != chave) continue;
        arquivar_evento(nsu, *ev, *xml, emp, log);
    }
}

fs::path Armazenamento::_caminho(const std::string& modelo, Papel papel, const Identidade& ident,
                                 const std::string& emp) {
    const fs::path subpasta = _pasta_segura(pasta_do_documento(pasta_xml_, emp, modelo, papel));
    std::string nome = _sanitiza_nome(ident.base_nome);
    if (nome != ident.base_nome) {
        // Sanitising or cutting changed the name: two keys could meet in one
        // file, so a digest of the raw key keeps them apart.
        nome = _sanitiza_nome(ident.base_nome, NOME_MAX_BYTES - 9) + "_" + md5_hex(ident.base_nome).substr(0, 8);
    }
    return subpasta / (nome + ".xml");
}

namespace {

// The file at `a.caminho` is still the one written ahead.
bool ainda_adiantado(const Armazenamento::ArquivoAdiantado& a) {
    struct stat st {};
    return ::lstat(a.caminho.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == a.dispositivo &&
           static_cast<std::uint64_t>(st.st_ino) == a.inode &&
           static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec == a.mudado;
}

}  // namespace

std::optional<Armazenamento::ArquivoAdiantado> Armazenamento::adiantar_arquivo(const MetaDocumento& meta,
                                                                              std::string_view xml,
                                                                              std::string_view empresa_cnpj,
                                                                              Envio envio) noexcept {
    try {
        // Events take the row of the document they refer to: filed as usual.
        if (!tipo_de_documento(meta.tipo)) return std::nullopt;
        const std::string emp = doc_normalizado(empresa_cnpj);
        const fs::path caminho =
            _caminho(modelo_valido(meta.modelo.value_or("")), meta.papel, _identidade(meta, xml, emp), emp);
        const int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return std::nullopt;
        struct stat st {};
        // For a group, no write-back is started per file: the group's flush
        // halfway through writes back everything written so far in one go,
        // which costs the readers less than one request per small file.
        bool ok = dorvalen::gravar_tudo(fd, com_crlf(xml)) && ::fstat(fd, &st) == 0;
        if (ok && envio == Envio::ja) dorvalen::comecar_escrita(fd);
        if (!ok) ::unlink(caminho.c_str());
        if (::close(fd) != 0 && ok) {
            ::unlink(caminho.c_str());
            ok = false;
        }
        if (!ok) return std::nullopt;
        return ArquivoAdiantado{caminho,
                                static_cast<std::uint64_t>(st.st_dev),
                                static_cast<std::uint64_t>(st.st_ino),
                                static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
                                Relogio::now()};
    } catch (...) {
        return std::nullopt;
    }
}

void Armazenamento::descartar(const ArquivoAdiantado& a) noexcept {
    if (ainda_adiantado(a)) ::unlink(a.caminho.c_str());
}

namespace {

// The form an NF-e or CT-e key took in stores written before CNPJs had
// letters, when it differs (NFS-e keys kept theirs).
std::string chave_antiga(std::string_view modelo, const std::string& chave) {
    if (modelo != "NFE" && modelo != "CTE") return {};
    std::string antiga = dorvalen::forma_antiga_so_digitos(chave);
    return antiga == chave ? std::string() : antiga;
}

}  // namespace

Armazenamento::Identidade Armazenamento::_identidade(const MetaDocumento& meta, std::string_view xml,
                                                     const std::string& emp) const {
    if (!meta.chave.empty()) {
        const std::string modelo = dorvalen::texto::maiusculas_ascii(meta.modelo.value_or(""));
        return {meta.chave, meta.chave, chave_antiga(modelo, meta.chave)};
    }
    const std::string data_iso = data_para_iso(meta.data_emissao);
    auto impressao = [&](const std::string& empresa, const std::string& emitente) {
        std::string fp = empresa + "|" + emitente + "|" + meta.numero + "|" + data_iso + "|" + meta.valor;
        // A document with nothing to tell it apart (an unreadable download)
        // is told apart by its own text, so two of them never share a row.
        if (meta.cnpj_prestador.empty() && meta.numero.empty() && data_iso.empty() && meta.valor.empty()) {
            fp += "|" + md5_hex(xml);
        }
        return "h" + md5_hex(fp).substr(0, 16);
    };
    const std::string id = impressao(emp, meta.cnpj_prestador);
    // Older versions took the fingerprint over the CNPJs' digits alone.
    const std::string antigo = impressao(dorvalen::forma_antiga_so_digitos(emp),
                                         dorvalen::forma_antiga_so_digitos(meta.cnpj_prestador));
    return {id, "evt_" + id.substr(1), antigo == id ? std::string() : antigo};
}

Armazenamento::Identidade Armazenamento::_identidade_evento(const EventoFiscal& evento) {
    const std::string id = evento.id();
    std::string antigo = chave_antiga(evento.modelo, evento.chave);
    if (!antigo.empty()) antigo += "_" + evento.tipo_evento + "_" + evento.sequencia;
    return {id, id, std::move(antigo)};
}

bool Armazenamento::tem_copia_completa(const MetaDocumento& meta, std::string_view xml,
                                       std::string_view empresa_cnpj) {
    const Identidade ident = _identidade(meta, xml, doc_normalizado(empresa_cnpj));
    _refazer_antigas(ident, {});
    return _tem_completa(ident, meta.chave);
}

bool Armazenamento::tem_copia_completa(const EventoFiscal& evento) {
    const Identidade ident = _identidade_evento(evento);
    _refazer_antigas(ident, {});
    return _tem_completa(ident, ident.id_doc);
}

// Complete means readable as a whole document: a summary, an unreadable
// copy or a row whose file is gone may still be replaced.
bool Armazenamento::_tem_completa(const Identidade& ident, std::string_view chave) {
    const Copias copias = _copias(ident.id_doc, chave);
    if (copias.mesma && _qualidade(*copias.mesma) >= QualidadeCopia::completa) return true;
    for (const auto& g : copias.gemeas) {
        if (_qualidade(g) >= QualidadeCopia::completa) return true;
    }
    return false;
}

fs::path Armazenamento::arquivar_evento(std::int64_t nsu, const EventoFiscal& evento, std::string_view xml,
                                        std::string_view empresa_cnpj, const FuncaoLog& log) {
    std::string emp = doc_normalizado(empresa_cnpj);
    MetaDocumento m;
    m.modelo = evento.modelo;
    m.tipo = evento.rotulo();
    m.chave = evento.id();
    m.data_emissao = evento.data;
    m.cnpj_prestador = evento.cnpj_autor;
    m.papel = Papel::outro;
    if (evento.modelo != "NFSE") m.numero = _numero_da_chave(evento.chave);
    // The document it refers to lends its number, parties and role.
    {
        auto c = conn_.preparar(
            "SELECT numero, papel, cnpj_prestador, nome_prestador, cnpj_tomador, empresa_cnpj FROM notas "
            "WHERE chave=? ORDER BY (empresa_cnpj IS ?) DESC LIMIT 1");
        c.ligar_todos(evento.chave, emp);
        if (c.passo()) {
            if (emp.empty()) emp = c.texto(5).value_or("");
            m.numero = c.texto(0).value_or(m.numero);
            m.papel = papel_do_texto(c.texto(1).value_or(""));
            m.cnpj_prestador = c.texto(2).value_or("");
            m.nome_prestador = c.texto(3).value_or("");
            m.cnpj_tomador = c.texto(4).value_or("");
        }
    }
    return _arquivar(nsu, m, _identidade_evento(evento), xml, emp, log);
}

std::optional<Armazenamento::DocumentoCancelado> Armazenamento::documento_cancelado(const EventoFiscal& evento,
                                                                                    std::string_view empresa_cnpj) {
    if (!evento.cancela() || evento.chave.empty()) return std::nullopt;
    const std::string emp = doc_normalizado(empresa_cnpj);
    auto c = conn_.preparar(
        "SELECT id_doc, modelo, tipo, numero, cnpj_prestador, nome_prestador, arquivo FROM notas WHERE chave=? "
        "ORDER BY (empresa_cnpj IS ?) DESC LIMIT 1");
    c.ligar_todos(evento.chave, emp);
    if (!c.passo()) return std::nullopt;
    return DocumentoCancelado{c.texto(0).value_or(""), c.texto(1).value_or(""), c.texto(2).value_or(""),
                              c.texto(3).value_or(""), c.texto(4).value_or(""), c.texto(5).value_or(""),
                              c.texto(6).value_or("")};
}

Armazenamento::Linha Armazenamento::_linha_de(const Nota& n) {
    return Linha{texto_de(n.id_doc), texto_de(n.tipo),       texto_de(n.numero), texto_de(n.chave),
                 texto_de(n.arquivo), texto_de(n.baixado_em), n.manifestado,      n.manifestacao};
}

fs::path Armazenamento::_arquivar(std::int64_t nsu, const MetaDocumento& meta, const Identidade& ident,
                                  std::string_view xml, const std::string& emp, const FuncaoLog& log,
                                  const ArquivoAdiantado* adiantado, const Nota* refeita) {
    // A file written ahead that this filing does not take is removed,
    // whatever way the filing ends.
    struct Sobra {
        const ArquivoAdiantado* a;
        ~Sobra() {
            if (a) descartar(*a);
        }
    } sobra{adiantado};
    const std::string modelo = modelo_valido(meta.modelo.value_or(""));
    const Papel papel = meta.papel;
    const QualidadeCopia nova = qualidade_copia(meta.tipo, xml);

    // A row an older version filed this document under (its CNPJ's letters
    // dropped) is filed again first, under what its own file says; one whose
    // file is gone is folded into this filing like any copy without a file.
    std::vector<Linha> sem_arquivo;
    if (!refeita) sem_arquivo = _refazer_antigas(ident, log);
    // The row being filed again (refeita) goes into the row it becomes.
    const std::optional<Linha> antiga = refeita ? std::optional<Linha>(_linha_de(*refeita)) : std::nullopt;

    auto manter = [&](const Linha& l, QualidadeCopia q) {
        if (antiga) {
            // A better copy holds the real key already: the old row is
            // folded into it.
            if (antiga->id_doc != l.id_doc) _gravar_linhas([&] { _unir(l, *antiga); }, fs::path(l.arquivo), true, {});
            return fs::path(l.arquivo);
        }
        emitir(log, "[aviso] " + l.tipo + " nº " + (l.numero.empty() ? std::string("?") : l.numero) + " (" +
                        (l.chave.empty() ? l.id_doc : l.chave) + "): a cópia recebida " + descricao_qualidade(nova) +
                        "; mantida a versão " + (q == QualidadeCopia::autorizada ? "autorizada" : "completa") + ".");
        return fs::path(l.arquivo);
    };
    // The same identity, or the same key under a fingerprint identity (a
    // keyless filing that the key back-fill completed): a worse copy never
    // replaces a better one.
    Copias copias = _copias(ident.id_doc, meta.chave);
    std::optional<Linha>& mesma = copias.mesma;
    std::vector<Linha>& gemeas = copias.gemeas;
    for (auto& l : sem_arquivo) gemeas.push_back(std::move(l));
    if (antiga && !(mesma && mesma->id_doc == antiga->id_doc) &&
        std::none_of(gemeas.begin(), gemeas.end(), [&](const Linha& g) { return g.id_doc == antiga->id_doc; })) {
        gemeas.push_back(*antiga);
    }
    if (mesma && nova < QualidadeCopia::autorizada) {
        const QualidadeCopia q = _qualidade(*mesma);
        if (q > nova) return manter(*mesma, q);
    }
    for (const auto& g : gemeas) {
        const QualidadeCopia q = _qualidade(g);
        if (q > nova) return manter(g, q);
    }

    fs::path caminho = _caminho(modelo, papel, ident, emp);
    Relogio::time_point escrito;
    if (adiantado && adiantado->caminho == caminho && ainda_adiantado(*adiantado)) {
        // Already written: it reaches the disk as a file written here would.
        sobra.a = nullptr;
        escrito = adiantado->escrito;
        if (lote_) {
            sincronizar_ = true;
        } else {
            if (const int erro = sincronizar_caminho(caminho, false)) falha_gravar(caminho, erro);
            sincronizar_pasta(caminho.parent_path());
        }
    } else if (antiga && antiga->arquivo == caminho.string()) {
        // Filed again where its file already is: the file stays as it is.
    } else {
        // The name holds another file now (or none): this filing writes its
        // own there, which must not then be taken for the one written ahead
        // (a freed inode number is soon given again).
        if (adiantado && adiantado->caminho == caminho) sobra.a = nullptr;
        _gravar(caminho, com_crlf(xml));
        escrito = Relogio::now();
    }

    const std::string data_iso = data_para_iso(meta.data_emissao);
    const std::optional<double> valor_num = valor_para_float(meta.valor);
    // A row filed again keeps the time it was first filed.
    const std::string baixado_em = antiga && !antiga->baixado_em.empty() ? antiga->baixado_em : agora_iso_local();
    if (!upsert_) {
        upsert_.emplace(conn_.preparar(
            "INSERT INTO notas (id_doc, nsu, empresa_cnpj, modelo, papel, tipo, numero, data_emissao, data_iso, "
            "valor, valor_num, cnpj_prestador, nome_prestador, cnpj_tomador, chave, arquivo, baixado_em) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(id_doc) DO UPDATE SET nsu=excluded.nsu, empresa_cnpj=excluded.empresa_cnpj, "
            "modelo=excluded.modelo, papel=excluded.papel, tipo=excluded.tipo, numero=excluded.numero, "
            "data_emissao=excluded.data_emissao, data_iso=excluded.data_iso, valor=excluded.valor, "
            "valor_num=excluded.valor_num, cnpj_prestador=excluded.cnpj_prestador, "
            "nome_prestador=excluded.nome_prestador, cnpj_tomador=excluded.cnpj_tomador, "
            "arquivo=excluded.arquivo, baixado_em=excluded.baixado_em"));
    }
    auto gravar_linha = [&] {
        upsert_->reiniciar();
        upsert_
            ->ligar_todos(ident.id_doc, nsu,
                          emp.empty() ? std::optional<std::string>() : std::optional<std::string>(emp), modelo, texto_papel(papel),
                          meta.tipo, meta.numero, meta.data_emissao, data_iso, meta.valor, valor_num,
                          meta.cnpj_prestador, meta.nome_prestador, meta.cnpj_tomador, meta.chave, caminho.string(),
                          baixado_em)
            .executar();
        upsert_->reiniciar();
        if (modelo == "NFSE" && meta.chave.empty()) {
            _comando(pendente_, "INSERT OR IGNORE INTO chaves_pendentes (id_doc) VALUES (?)")
                .ligar(1, ident.id_doc)
                .executar();
        }
        const Linha nova_linha{ident.id_doc, meta.tipo, meta.numero, meta.chave, caminho.string(), {}, std::nullopt,
                               std::nullopt};
        Linha fica = nova_linha;
        if (mesma) {
            fica.manifestado = mesma->manifestado;
            fica.manifestacao = mesma->manifestacao;
            // A copy that moved (another company's folder) leaves its old file.
            if (mesma->arquivo != fica.arquivo) remover_.push_back(mesma->arquivo);
        }
        for (const auto& g : gemeas) {
            _unir(fica, g);
            if (!fica.manifestado) {
                fica.manifestado = g.manifestado;
                fica.manifestacao = g.manifestacao;
            }
        }
    };
    // A filing of one statement (the common case: a new or refreshed row)
    // is undone by SQLite itself when it fails; a savepoint would copy
    // every page it touches into the statement journal.
    const bool varios = (modelo == "NFSE" && meta.chave.empty()) || !gemeas.empty();
    _gravar_linhas(gravar_linha, caminho, varios, escrito);
    return caminho;
}

void Armazenamento::_gravar_linhas(const std::function<void()>& gravar, const fs::path& caminho, bool varios,
                                   Relogio::time_point escrito) {
    if (lote_) {
        lote_->abrir();
        DORVALEN_ASSERT(lote_->estado_ == Lote::Estado::aberto && lote_->coerente());
        if (varios) _comando(savepoint_, "SAVEPOINT nota").executar();
        const std::size_t remover_antes = remover_.size();
        try {
            gravar();
        } catch (...) {
            remover_.resize(remover_antes);
            if (::sqlite3_get_autocommit(conn_.get()) != 0) {
                std::string motivo = "a transação foi desfeita pelo banco";
                try {
                    throw;
                } catch (const std::exception& e) {
                    motivo = e.what();
                } catch (...) {
                }
                escritos_.push_back(caminho.string());
                lote_->perder(motivo);
                throw;
            }
            if (varios) {
                _comando(desfazer_, "ROLLBACK TO nota").executar();
                _comando(liberar_, "RELEASE nota").executar();
            }
            // The group goes on without this filing (SQLite undid its
            // statement alone, e.g. on a full disk): its file goes unless a
            // row refers to it.
            std::vector<std::string> solto{caminho.string()};
            remover_soltos(solto, [this](const std::string& a) { return _referenciado(a); });
            throw;
        }
        if (varios) _comando(liberar_, "RELEASE nota").executar();
        escritos_.push_back(caminho.string());
        ++lote_->pendentes_;
        ultima_escrita_ = std::max(ultima_escrita_, escrito);
    } else {
        try {
            banco::Transacao tx(conn_);
            gravar();
            tx.confirmar();
        } catch (...) {
            remover_.clear();
            std::vector<std::string> solto{caminho.string()};
            remover_soltos(solto, [this](const std::string& a) { return _referenciado(a); });
            throw;
        }
        _apos_confirmar();
    }
}

}  // namespace nfse_core
