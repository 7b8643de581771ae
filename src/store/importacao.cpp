#include "store/importacao.hpp"
#include "store/importacao_interno.hpp"
#include "store/busca_xml_interno.hpp"

#include "store/eventos.hpp"
#include "store/reconhecimento.hpp"
#include "base/texto.hpp"
#include "base/xml_leitor.hpp"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace nfse_core {

namespace fs = std::filesystem;
namespace txt = dorvalen::texto;
using dorvalen::xml::Documento;

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Leading byte-order marks off, then white space at both ends. Bytes in
// another encoding than UTF-8 lose only ASCII white space.
std::string limpar(std::string_view t, bool utf8) {
    while (t.substr(0, BOM.size()) == BOM) t.remove_prefix(BOM.size());
    if (utf8) return txt::strip(t);
    auto espaco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!t.empty() && espaco(t.front())) t.remove_prefix(1);
    while (!t.empty() && espaco(t.back())) t.remove_suffix(1);
    return std::string(t);
}

// UTF-8 text is parsed as text; anything else as bytes, so the reader
// decodes it by the encoding its declaration names (never into U+FFFD).
std::optional<Documento> ler_xml(std::string_view t, bool utf8) {
    return utf8 ? Documento::ler(t) : Documento::ler_bytes(t);
}

}  // namespace

std::string tomador_cte(const Elemento& raiz);

namespace {

std::optional<MetaDocumento> meta_dfe(const Documento& doc) {
    const auto raiz = doc.raiz();
    const std::string nome = _sem_ns(raiz.tag());
    if (nome == "nfeProc" || nome == "NFe" || nome == "procNFe") {
        auto m = parse_dfe_doc(doc, "");
        if (m) m->cnpj_tomador = _acha_doc_em(raiz, "dest").value_or("");
        return m;
    }
    if (nome == "cteProc" || nome == "CTe" || nome == "procCTe") {
        auto m = parse_dfe_doc(doc, "");
        if (m) {
            // The party that pays first (the layout's taker), then the others
            // in their fixed order, so a registered taker always gets it.
            std::vector<std::string> partes;
            const std::string tomador = tomador_cte(raiz);
            if (!tomador.empty()) partes.push_back(tomador);
            for (const char* bloco : {"toma4", "toma", "dest", "rem", "exped", "receb"}) {
                auto d = _acha_doc_em(raiz, bloco);
                if (d && !d->empty()) partes.push_back(std::move(*d));
            }
            m->cnpj_tomador = partes.empty() ? std::string() : partes.front();
            m->partes = std::move(partes);
        }
        return m;
    }
    return std::nullopt;
}

}  // namespace

std::string tomador_cte(const Elemento& raiz) {
    // toma3 (toma03 in older layouts) names the taker by code; toma4 holds
    // the taker itself; the CT-e OS has a toma block with the party.
    Elemento toma3 = raiz.achar("toma3");
    if (!toma3) toma3 = raiz.achar("toma03");
    const std::string codigo = toma3 ? _acha_texto(toma3, "toma").value_or("") : std::string();
    const char* bloco = codigo == "0"   ? "rem"
                        : codigo == "1" ? "exped"
                        : codigo == "2" ? "receb"
                        : codigo == "3" ? "dest"
                                        : nullptr;
    std::optional<std::string> d;
    if (bloco) d = _acha_doc_em(raiz, bloco);
    if (!d && raiz.achar("toma4")) d = _acha_doc_em(raiz, "toma4");
    if (!d && !toma3) d = _acha_doc_em(raiz, "toma");
    return d.value_or("");
}

namespace {

// What one file is: a document, an event, or nothing for the store.
struct Reconhecido {
    std::optional<MetaDocumento> meta;
    std::optional<EventoFiscal> evento;
};

// Recognition as the import does it: events first (they carry the key of
// the document they refer to), then NF-e/CT-e on the cleaned text, then
// NFS-e on the text exactly as read (one parse when both are the same).
// Bytes that do not match their declared encoding (Latin-1 declared as
// UTF-8, or with no declaration) are read once more as UTF-8 with
// replacement characters before giving up; the file is stored as it came.
Reconhecido reconhecer(const std::string& bytes) {
    bool utf8 = txt::utf8_valido(bytes);
    std::string reparado;
    std::string_view texto = bytes;
    std::string limpo = limpar(texto, utf8);
    auto doc = ler_xml(limpo, utf8);
    if (!doc && !utf8) {
        reparado = txt::utf8_reparar(bytes);
        texto = reparado;
        utf8 = true;
        limpo = limpar(texto, true);
        doc = ler_xml(limpo, true);
    }
    if (!doc) return {};
    if (auto ev = reconhecer_evento(*doc)) return {std::nullopt, std::move(ev)};
    // A DPS is the provider's request for an NFS-e, not a fiscal document.
    if (doc->raiz().nome_local() == "DPS") return {};
    if (auto m = meta_dfe(*doc)) return {std::move(m), std::nullopt};
    const std::string_view raiz = doc->raiz().nome_local();
    if (raiz == "resNFe" || raiz == "resCTe") return {parse_dfe_doc(*doc, ""), std::nullopt};
    // White space after the root changes nothing in the tree: only text cut
    // at the front (a mark, blanks before the declaration) is read again.
    if (texto.substr(0, limpo.size()) == limpo) return {parse_nfse(*doc), std::nullopt};
    const auto doc_nfse = ler_xml(texto, utf8);
    if (!doc_nfse) return {};
    return {parse_nfse(*doc_nfse), std::nullopt};
}

std::string nome_do_arquivo(const fs::path& p) { return p.filename().string(); }

// Reads a whole file; on failure fills `erro` with the reason.
std::optional<std::string> ler_arquivo(const fs::path& p, std::string& erro) {
    int falha = 0;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        falha = errno;
    } else {
        struct stat st {};
        std::string s;
        if (::fstat(fd, &st) != 0) {
            falha = errno;
        } else if (S_ISDIR(st.st_mode)) {
            falha = EISDIR;
        } else {
            // Sized from the folder entry, read to the end whatever it says.
            s.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 4096);
            std::size_t lido = 0;
            for (;;) {
                if (lido == s.size()) s.resize(s.size() * 2);
                const ssize_t n = ::read(fd, s.data() + lido, s.size() - lido);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    falha = errno;
                    break;
                }
                if (n == 0) break;
                lido += static_cast<std::size_t>(n);
            }
            s.resize(lido);
        }
        ::close(fd);
        if (falha == 0) return s;
    }
    erro = "não foi possível ler o arquivo (" + dorvalen::texto::texto_do_errno(falha ? falha : EIO) + ")";
    return std::nullopt;
}

struct Fonte {
    std::size_t total;
    std::function<std::string(std::size_t)> nome;
    // The bytes of item i, or nothing with the reason in `erro`.
    std::function<std::optional<std::string>(std::size_t, std::string& erro)> ler;
};

// The registered companies' CNPJ/CPF (doc_normalizado).
using Empresas = std::set<std::string, std::less<>>;

bool registrada(const Empresas& empresas, const std::string& d) { return !d.empty() && empresas.contains(d); }

// Role and company of a recognised document: the taker side first, then the
// issuer side, else outro under the taker (or the issuer). Takes the
// parties out of the record and writes the taker back; returns the company.
std::string decidir(MetaDocumento& meta, const Empresas& empresas) {
    std::string toma = meta.cnpj_tomador;
    std::string prest = meta.cnpj_prestador;
    if (!meta.partes.empty()) {
        const auto partes = std::move(meta.partes);
        meta.partes.clear();
        for (const auto& p : partes) {
            if (registrada(empresas, p)) {
                toma = p;
                break;
            }
        }
    }
    meta.cnpj_tomador = toma;
    if (registrada(empresas, toma)) {
        meta.papel = Papel::recebida;
        return toma;
    }
    if (registrada(empresas, prest)) {
        meta.papel = Papel::emitida;
        return prest;
    }
    meta.papel = Papel::outro;
    return !toma.empty() ? toma : prest;
}

// A document the store can file: recognised with a key or a number.
bool arquivavel(const Reconhecido& rec) {
    return rec.meta && !(rec.meta->chave.empty() && rec.meta->numero.empty());
}

// One item of the source as the filing takes it: its bytes (or why they
// could not be read), what recognition made of them and, for a document,
// its company and the file written ahead for it.
struct Lido {
    std::optional<std::string> bytes;
    std::string erro;
    Reconhecido rec;
    std::string emp;
    std::optional<Armazenamento::ArquivoAdiantado> adiantado;
    std::exception_ptr falha;  // an error that ends the import, raised in its turn
};

// Reads and recognises the items on threads of their own, a bounded stretch
// ahead of the filing, and hands them over in the order of the source; for a
// folder they also write each new document's file (the store's rows stay on
// the caller's thread). So the reading, parsing and file writing of the next
// files overlap with the rows of the last ones and with the disk flush
// before each group's commit. Only the caller's thread touches the store's
// database, the log and the stop question; a file written ahead and never
// filed (a stop, a failure) is removed when this ends.
class Antecipacao {
public:
    using Preparar = std::function<void(Lido&)>;
    Antecipacao(const Fonte& fonte, Preparar preparar, unsigned leitores)
        : fonte_(fonte), preparar_(std::move(preparar)) {
        for (unsigned k = 0; k < leitores; ++k) leitores_.emplace_back([this] { rodar(); });
    }
    ~Antecipacao() {
        {
            const std::lock_guard trava(m_);
            parar_ = true;
        }
        cv_leitores_.notify_all();
        for (auto& t : leitores_) t.join();
        for (auto& l : fila_) {
            if (l && l->adiantado) Armazenamento::descartar(*l->adiantado);
        }
    }
    Antecipacao(const Antecipacao&) = delete;
    Antecipacao& operator=(const Antecipacao&) = delete;

    // The next item, in the order of the source.
    Lido proximo() {
        std::unique_lock trava(m_);
        if (fila_.empty() || !fila_.front()) {
            esperando_ = true;
            cv_consumidor_.wait(trava, [&] { return !fila_.empty() && fila_.front(); });
            esperando_ = false;
        }
        Lido l = std::move(*fila_.front());
        fila_.pop_front();
        em_espera_ -= l.bytes ? l.bytes->size() : 0;
        // Readers that found the stretch full are woken only when half of it
        // is free again (one wake-up per stretch, not per file).
        const bool acordar = parados_ > 0 && meio_vazia();
        trava.unlock();
        if (acordar) cv_leitores_.notify_all();
        return l;
    }

private:
    // Enough to keep the readers busy through a group's flush; bounded in
    // bytes too, for folders of very large files.
    static constexpr std::size_t MAX_ITENS = 4096;
    static constexpr std::size_t MAX_BYTES = 64u << 20;

    void rodar() noexcept {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock trava(m_);
                auto cheia = [&] { return !fila_.empty() && (fila_.size() >= MAX_ITENS || em_espera_ >= MAX_BYTES); };
                if (!parar_ && tomados_ < fonte_.total && cheia()) {
                    ++parados_;
                    cv_leitores_.wait(trava, [&] { return parar_ || meio_vazia(); });
                    --parados_;
                }
                if (parar_ || tomados_ >= fonte_.total) return;
                i = tomados_++;
                fila_.emplace_back();
            }
            Lido l;
            try {
                l.bytes = fonte_.ler(i, l.erro);
                if (l.bytes) {
                    l.rec = reconhecer(*l.bytes);
                    preparar_(l);
                }
            } catch (...) {
                l.falha = std::current_exception();
            }
            bool acordar = false;
            {
                const std::lock_guard trava(m_);
                // Items are taken in order and handed over from the front:
                // item i sits at i minus the ones handed over.
                auto& vaga = fila_[i - (tomados_ - fila_.size())];
                em_espera_ += l.bytes ? l.bytes->size() : 0;
                vaga = std::move(l);
                acordar = esperando_ && fila_.front();
            }
            if (acordar) cv_consumidor_.notify_one();
        }
    }

    bool meio_vazia() const {
        return fila_.empty() || (fila_.size() <= MAX_ITENS / 2 && em_espera_ <= MAX_BYTES / 2);
    }

    const Fonte& fonte_;
    const Preparar preparar_;
    std::mutex m_;
    std::condition_variable cv_leitores_, cv_consumidor_;
    // From the next item to hand over to the last one taken; empty until read.
    std::deque<std::optional<Lido>> fila_;
    std::size_t tomados_ = 0;
    std::size_t em_espera_ = 0;
    int parados_ = 0;         // readers waiting for room
    bool esperando_ = false;  // the filing waits for the front item
    bool parar_ = false;
    std::vector<std::thread> leitores_;  // last: they start once the rest is ready
};

// Readers beside the filing thread: two where the machine has the cores.
unsigned leitores_de_importacao() { return std::thread::hardware_concurrency() >= 4 ? 2 : 1; }

ResultadoImportacao importar(Armazenamento& arm, const Fonte& fonte, const std::vector<std::string>& empresas_docs,
                             const FuncaoLog& log, const FuncaoParar& deve_parar, OrigemImportacao origem) {
    Empresas empresas;
    for (const auto& e : empresas_docs) {
        std::string d = doc_normalizado(e);
        if (!d.empty()) empresas.insert(std::move(d));
    }
    ResultadoImportacao r;
    const std::size_t total = fonte.total;
    // The rows before, so the summary can tell new documents from copies
    // that replaced or repeated one already held (the same document in
    // another encoding, or imported again).
    const std::int64_t linhas_antes = arm.contar();
    // Documents are committed in groups of GRUPO_IMPORTACAO (and before a
    // stop and at the end): the source files stay where they are, so a group
    // lost to a crash is imported again by the next run, and the disk is
    // flushed once per group, not once per file. A group whose commit fails
    // is rolled back for good (its files removed) and counted as errors; the
    // import goes on in a new one.
    Armazenamento::Lote lote(arm);
    auto confirmar = [&] {
        try {
            lote.confirmar();
        } catch (const Armazenamento::ErroLote& e) {
            emitir(log, "[erro] " + std::string(e.what()));
            r.importadas -= static_cast<int>(e.documentos());
            r.erros += static_cast<int>(e.documentos());
        }
    };
    // A folder's documents get their files written ahead; an e-mailed copy
    // must first be weighed against what the store holds.
    const bool adiantar = origem == OrigemImportacao::pasta;
    auto preparar = [&](Lido& l) {
        if (!arquivavel(l.rec)) return;
        l.emp = decidir(*l.rec.meta, empresas);
        if (adiantar) l.adiantado = arm.adiantar_arquivo(*l.rec.meta, *l.bytes, l.emp);
    };
    std::optional<Antecipacao> leitura;
    if (total > 0) leitura.emplace(fonte, preparar, leitores_de_importacao());
    try {
        for (std::size_t i = 1; i <= total; ++i) {
            if (deve_parar && deve_parar()) {
                confirmar();
                emitir(log, "Importação interrompida.");
                break;
            }
            Lido lido = leitura->proximo();
            if (lido.falha) std::rethrow_exception(lido.falha);
            const auto& bytes = lido.bytes;
            if (!bytes) {
                emitir(log, "[erro] " + fonte.nome(i - 1) + ": " + lido.erro);
                ++r.erros;
                continue;
            }
            auto& rec = lido.rec;
            // Only asked for e-mailed copies: true (logged, counted) when
            // the store already holds the document complete.
            const auto presente = [&](bool completa) {
                if (!completa) return false;
                emitir(log, "[aviso] " + fonte.nome(i - 1) + ": o documento já está guardado completo; a cópia "
                            "recebida por e-mail não o substitui.");
                ++r.presentes;
                return true;
            };
            if (rec.evento) {
                // Filed beside the document it refers to; the author's company
                // when it is registered, else the document's own.
                const std::string& autor = rec.evento->cnpj_autor;
                try {
                    if (!presente(origem == OrigemImportacao::email && arm.tem_copia_completa(*rec.evento))) {
                        arm.arquivar_evento(0, *rec.evento, *bytes, registrada(empresas, autor) ? autor : std::string(),
                                            log);
                        ++r.importadas;
                    }
                } catch (const std::exception& e) {
                    emitir(log, "[erro] " + fonte.nome(i - 1) + ": " + e.what());
                    ++r.erros;
                    if (lote.perdidos() > 0) confirmar();
                }
            } else {
                if (!arquivavel(rec)) {
                    ++r.ignoradas;
                    continue;
                }
                const auto& meta = rec.meta;
                const std::string& emp = lido.emp;
                const auto* adiantado = lido.adiantado ? &*lido.adiantado : nullptr;
                try {
                    if (!presente(origem == OrigemImportacao::email && arm.tem_copia_completa(*meta, *bytes, emp))) {
                        arm.inserir_nota(0, *meta, *bytes, emp, log, adiantado);
                        ++r.importadas;
                    }
                } catch (const std::exception& e) {
                    emitir(log, "[erro] " + fonte.nome(i - 1) + ": " + e.what());
                    ++r.erros;
                    if (lote.perdidos() > 0) confirmar();
                }
            }
            // Halfway through a group its files, written ahead, start to
            // reach the disk, so its commit seldom waits for them.
            if (lote.pendentes() == GRUPO_IMPORTACAO / 2) lote.descarregar();
            if (lote.pendentes() >= GRUPO_IMPORTACAO) confirmar();
            if (i % 50 == 0 || i == total) {
                emitir(log, "  \u2026 " + std::to_string(i) + "/" + std::to_string(total) + " processado(s)");
            }
        }
    } catch (...) {
        // A failure that ends the import keeps what was already filed.
        try {
            lote.confirmar();
        } catch (...) {
        }
        throw;
    }
    confirmar();
    const std::int64_t novas =
        std::clamp<std::int64_t>(arm.contar() - linhas_antes, 0, static_cast<std::int64_t>(r.importadas));
    const std::int64_t repetidas = r.importadas - novas;
    emitir(log, "Importação concluída: " + std::to_string(r.importadas) + " importada(s)" +
                    (repetidas > 0 ? " (" + std::to_string(novas) + " nova(s), " + std::to_string(repetidas) +
                                         " substituída(s) ou repetida(s))"
                                   : std::string()) +
                    ", " + std::to_string(r.ignoradas) + " ignorada(s) (não eram NFS-e, NF-e nem CT-e), " +
                    std::to_string(r.erros) + " erro(s).");
    return r;
}

}  // namespace

std::optional<MetaDocumento> _meta_import_dfe(std::string_view xml_str) {
    const bool utf8 = txt::utf8_valido(xml_str);
    const auto doc = ler_xml(limpar(xml_str, utf8), utf8);
    if (!doc) return std::nullopt;
    return meta_dfe(*doc);
}

std::optional<MetaDocumento> _meta_import_dfe(const Documento& doc) { return meta_dfe(doc); }

std::vector<fs::path> listar_xmls(const fs::path& pasta) {
    std::vector<fs::path> r;
    std::function<void(const fs::path&)> visitar = [&](const fs::path& p) {
        std::error_code ec;
        fs::directory_iterator it(p, ec);
        if (ec) return;
        std::vector<fs::path> subpastas;
        for (fs::directory_iterator fim; it != fim; it.increment(ec)) {
            if (ec) break;
            const auto& e = *it;
            std::error_code e2;
            if (e.is_directory(e2)) {
                if (!e.is_symlink(e2)) subpastas.push_back(e.path());
                continue;
            }
            if (txt::termina_com(txt::minusculas_ascii(e.path().filename().string()), ".xml")) r.push_back(e.path());
        }
        for (const auto& s : subpastas) visitar(s);
    };
    visitar(pasta);
    return r;
}

ResultadoImportacao importar_xmls(Armazenamento& arm, const std::vector<fs::path>& arquivos,
                                  const std::vector<std::string>& empresas_docs, const FuncaoLog& log,
                                  const FuncaoParar& deve_parar, OrigemImportacao origem) {
    const Fonte fonte{
        arquivos.size(),
        [&](std::size_t i) { return nome_do_arquivo(arquivos[i]); },
        [&](std::size_t i, std::string& erro) { return ler_arquivo(arquivos[i], erro); },
    };
    return importar(arm, fonte, empresas_docs, log, deve_parar, origem);
}

ResultadoImportacao importar_xmls(Armazenamento& arm, const std::vector<DocumentoXml>& documentos,
                                  const std::vector<std::string>& empresas_docs, const FuncaoLog& log,
                                  const FuncaoParar& deve_parar, OrigemImportacao origem) {
    const Fonte fonte{
        documentos.size(),
        [&](std::size_t i) { return nome_do_arquivo(fs::path(documentos[i].nome)); },
        [&](std::size_t i, std::string&) { return std::optional<std::string>(documentos[i].conteudo); },
    };
    return importar(arm, fonte, empresas_docs, log, deve_parar, origem);
}

}  // namespace nfse_core
