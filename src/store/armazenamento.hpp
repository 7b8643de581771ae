#pragma once
// The document store of one data folder: the SQLite index `nfse.db` (tables
// `notas` and `controle_nsu`) and the tree of XML files under `xml`.
//
// A store belongs to the thread that constructed it. Whoever needs one (the
// window's table, each worker, each headless run) constructs its own on the
// data folder and closes it with fechar(); concurrency comes from several
// stores on one folder, kept apart by SQLite's write-ahead log and a 30 s
// busy time-out. Every write commits before it returns.
//
// Errors: database failures raise banco::ErroBanco (a dorvalen::Erro with a
// Portuguese message); folder and file failures raise ErroArmazenamento.
#include "base/chamadas.hpp"
#include "base/erros.hpp"
#include "store/banco.hpp"
#include "store/eventos.hpp"
#include "store/nota.hpp"
#include "store/papel.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace nfse_core {

using dorvalen::emitir;
using dorvalen::FuncaoLog;
using dorvalen::FuncaoParar;

// A folder or file of the store could not be made, written or read.
class ErroArmazenamento : public dorvalen::Erro {
public:
    using dorvalen::Erro::Erro;
};

// A value that cannot be used (a CNPJ/CPF of the wrong length, an NSU that is
// not a whole number, a model or role outside its fixed set).
class ErroValor : public dorvalen::Erro {
public:
    using dorvalen::Erro::Erro;
};

struct MetaDocumento;  // store/busca_xml.hpp

// How complete a stored copy is, worst first: a better copy is never
// replaced by a worse one.
enum class QualidadeCopia {
    sem_arquivo = -1,  // a row whose file is gone: holds nothing worth keeping
    ilegivel = 0,      // unreadable, or not a fiscal document
    resumo = 1,        // a summary (resNFe, resCTe, a summary of an event)
    completa = 2,      // the whole document without its authorisation protocol
    autorizada = 3,    // nfeProc/cteProc with the protocol, a national NFS-e, an event with its registration
};

// Whether a row's manifestation label closes the matter: every event but the
// awareness ("Ciência"), which a later conclusive event supersedes and which
// never supersedes one. An empty label is no mark.
bool manifestacao_conclusiva(std::string_view rotulo);

class Armazenamento {
public:
    // Opens the store of `pasta_dados`: creates the folder and its `xml`
    // folder when missing, opens (or creates) `nfse.db`, asks for the
    // write-ahead log, creates or migrates the schema and runs the
    // back-fills (model, national NFS-e key, company).
    // The first opening by this version files again, from their own files,
    // the rows an older version filed under keys and CNPJs whose letters it
    // dropped (one row each, its file renamed, its marks kept), and tells
    // `log` which.
    // `progresso` is told, for a status line, each step of a migration and
    // of a long back-fill as it begins ("Atualizando o banco de dados:
    // criando os índices da lista (3 de 7)…"); nothing for an opening that
    // has none. An opening that pendencias_da_loja calls long takes seconds
    // on a large store: a window opens such a store on a worker first
    // (a store of its own there), and its own once that has ended.
    explicit Armazenamento(const std::filesystem::path& pasta_dados, const FuncaoLog& log = {},
                           const FuncaoLog& progresso = {});
    ~Armazenamento();
    Armazenamento(const Armazenamento&) = delete;
    Armazenamento& operator=(const Armazenamento&) = delete;

    const std::filesystem::path& pasta_dados() const { return pasta_dados_; }
    const std::filesystem::path& pasta_xml() const { return pasta_xml_; }
    const std::filesystem::path& db_path() const { return db_path_; }
    // The connection, for the few queries other modules run on the store's
    // database (the window's recurring suppliers). Same thread only.
    banco::Conexao& conexao() { return conn_; }

    // ---- NSU checkpoints, key "<cnpj>_<ambiente>" ----
    // The NFS-e download passes the environment ("producao" or
    // "producao_restrita"), the NF-e/CT-e download the environment + "_dfe".
    // 0 when nothing was stored under the key.
    std::int64_t get_ultimo_nsu(std::string_view cnpj, std::string_view ambiente);
    // Stores `nsu` under the key (a lower value replaces a higher one) and
    // commits.
    void set_ultimo_nsu(std::string_view cnpj, std::string_view ambiente, std::int64_t nsu);
    // The same with the decimal text of the NSU (leading zeros allowed);
    // anything else raises ErroValor before anything is written.
    void set_ultimo_nsu(std::string_view cnpj, std::string_view ambiente, std::string_view nsu);

    // Moves the write-ahead log into nfse.db and empties it, so the database
    // file alone holds everything (before the folder is copied). Busy and
    // other operational errors are ignored.
    void checkpoint();

    // Closes the connection; never raises; a second call does nothing.
    void fechar() noexcept;

    // ---- filing ----
    // Files one document: writes its XML under pasta_xml() in
    // <company CNPJ/CPF>/<nfe|cte, not for NFS-e>/<recebida|emitida|outro>/
    // <key, or "evt_" + fingerprint digest>.xml and upserts its row (a new
    // filing refreshes every column but id_doc, chave and the manifestation
    // mark), committing. Returns the file's path (the row's `arquivo`).
    // `nsu`: the document's NSU in its download stream, 0 for an import.
    // `xml`: the document as it came, bytes unchanged (UTF-8 text, or bytes
    // in the encoding its declaration names); only bare line feeds become
    // CR LF. `empresa_cnpj`: the company it is filed under, in any case and
    // mask (doc_normalizado: a CNPJ with letters keeps them; empty for none).
    // The file is written (and synced) before the row.
    // A row an older version filed the same document under, the letters of
    // its issuer's CNPJ dropped from the key, is first filed again under the
    // real key from its own file (or, its file gone, folded into this one),
    // so one row is left with its marks.
    // A better copy is never replaced by a worse one: an authorised document
    // (with its protocol), a complete one, a summary, an unreadable one, in
    // that order. A worse copy of a document already filed (under its key or,
    // for a keyless filing later given its key, under a fingerprint) leaves
    // file and row as they are, logs "[aviso] … mantida a versão autorizada"
    // (or "completa") and returns the kept file. A better copy takes over the
    // row of the same key and the fingerprint row is folded into it.
    // A document that is an event (its record is not one of a document and
    // its XML is an event) is filed by arquivar_evento.
    // Raises ErroArmazenamento (folder or file, or a folder that leads out of
    // the xml tree), banco::ErroBanco (database), ErroValor (a model or role
    // outside the fixed set).
    // `adiantado`: the file adiantar_arquivo wrote for this very filing; it
    // is used in place of writing the file again when it is still there and
    // still the one written, and removed when the rules of copies keep
    // another copy.
    struct ArquivoAdiantado;
    std::filesystem::path inserir_nota(std::int64_t nsu, const MetaDocumento& meta, std::string_view xml,
                                       std::string_view empresa_cnpj = {}, const FuncaoLog& log = {},
                                       const ArquivoAdiantado* adiantado = nullptr);

    // A document's new file written ahead of its filing, by a thread that
    // is not the store's (the only call that may run on another thread
    // while the store files): the folders and the file inserir_nota would
    // write, created only where no file of that name exists yet. Nothing
    // when the document is an event, its file exists already or anything
    // fails: its filing then writes it as usual (and reports any failure).
    // A crash between this and the commit of its row leaves a file that the
    // next filing of the document replaces. A file written ahead and never
    // filed is removed with descartar().
    struct ArquivoAdiantado {
        std::filesystem::path caminho;
        // Which file it is, should another take its name (the change time
        // too: a freed inode number is given again).
        std::uint64_t dispositivo = 0, inode = 0;
        std::int64_t mudado = 0;
        std::chrono::steady_clock::time_point escrito;  // when it was whole in the system's cache
    };
    // When the file starts on its way to the disk: with its group's flush
    // (an import's group of thousands of small files, written back in one
    // go), or as soon as it is written (a download page, flushed a moment
    // later: the disk writes while the rest of the page is worked out).
    enum class Envio { com_o_grupo, ja };
    std::optional<ArquivoAdiantado> adiantar_arquivo(const MetaDocumento& meta, std::string_view xml,
                                                     std::string_view empresa_cnpj,
                                                     Envio envio = Envio::com_o_grupo) noexcept;
    // Removes a file written ahead, when it is still the one written.
    static void descartar(const ArquivoAdiantado& a) noexcept;

    // Files a fiscal event under its own identity (EventoFiscal::id(), also
    // its `chave` column and file name), never over the document it refers
    // to. The row takes the number, parties and role of that document when
    // the store holds it (the company's copy first), so the event sits beside
    // it in the list; otherwise the role is "OUTRO" and the issuer is the
    // event's author. Same rules of copies, failures and return as
    // inserir_nota.
    std::filesystem::path arquivar_evento(std::int64_t nsu, const EventoFiscal& evento, std::string_view xml,
                                          std::string_view empresa_cnpj = {}, const FuncaoLog& log = {});

    // True when the store holds a complete copy (with or without its
    // authorisation protocol, its file present) of the document that
    // inserir_nota would file from `meta` under `empresa_cnpj`, or of the
    // event: a copy from an unauthenticated source must not replace it.
    // A row an older version filed it under (letters dropped) is filed again
    // under the real key first, as inserir_nota does.
    bool tem_copia_completa(const MetaDocumento& meta, std::string_view xml, std::string_view empresa_cnpj = {});
    bool tem_copia_completa(const EventoFiscal& evento);

    // The stored document an event cancels, for the log line that reports it:
    // nothing when the event is not a cancellation or the store does not hold
    // the document (the copy of `empresa_cnpj` first, when given).
    struct DocumentoCancelado {
        std::string id_doc;
        std::string modelo;
        std::string tipo;
        std::string numero;
        std::string cnpj_emitente;
        std::string nome_emitente;
        std::string arquivo;
    };
    std::optional<DocumentoCancelado> documento_cancelado(const EventoFiscal& evento,
                                                          std::string_view empresa_cnpj = {});

    // Groups the filings made while it lives into one write transaction; a
    // failing filing undoes only itself.
    //
    // States (Estado below): closed (no transaction), open (the first filing
    // after a commit began one), lost (SQLite rolled it back; the loss waits
    // to be raised). confirmar() syncs the files of the group to disk and then
    // commits: open -> closed. A commit that fails rolls the group back for
    // good (open -> closed, never reused): the files it wrote that no row
    // refers to are removed and confirmar raises ErroLote with the number of
    // documents lost; the next filing opens a fresh group. A filing that
    // SQLite answers by rolling the whole group back itself (a full disk, an
    // I/O error) loses the group the same way: its files no row refers to
    // are removed, the next filing opens a fresh group, and the next
    // confirmar raises ErroLote for the documents lost (a checkpoint is then
    // not stored). Destruction rolls back whatever was not confirmed and
    // removes its files no row refers to.
    // Only inserir_nota and arquivar_evento may run on the store while a
    // group is open.
    //
    // An import commits a group every few documents (its files can always be
    // read again); a download page is one group committed together with its
    // NSU checkpoint (confirmar(cnpj, ambiente, nsu)), so a crash loses at
    // most the uncommitted page, which is asked for again.
    class Lote {
    public:
        // What a power failure may cost a committed group.
        enum class Perda {
            nenhuma,  // nothing: each commit waits for the log to reach the disk
            // the last commits, whole and in order: for download pages, whose
            // checkpoint goes back with them and which the next run asks for
            // again. Their files are on disk before each commit all the same,
            // and the log reaches the disk before a commit's superseded files
            // are removed.
            refeita,
        };
        explicit Lote(Armazenamento& arm, Perda perda = Perda::nenhuma);
        ~Lote();
        Lote(const Lote&) = delete;
        Lote& operator=(const Lote&) = delete;
        void confirmar();
        // Starts flushing what was written so far to disk, on a thread of its
        // own, so that a commit later finds it there already.
        void descarregar();
        // Commits the group and the checkpoint "<cnpj>_<ambiente>" = `nsu` in
        // one transaction (also with no document filed).
        void confirmar(std::string_view cnpj, std::string_view ambiente, std::int64_t nsu);
        // Documents filed in the open group.
        std::size_t pendentes() const { return pendentes_; }
        // Documents of a group SQLite itself rolled back, not yet raised by
        // confirmar (which raises ErroLote for them).
        std::size_t perdidos() const { return perdidos_; }

    private:
        friend class Armazenamento;
        // Where the group stands; each step asserts the state it expects
        // and that the fields agree with it (coerente):
        //   fechado  no transaction, nothing filed since the last commit;
        //   aberto   a transaction holds the pendentes_ filings since the
        //            first one after a commit, each file in the store's
        //            escritos_ (a loss from before may still wait);
        //   perdido  SQLite rolled the group back itself: no transaction,
        //            perdidos_ documents wait for confirmar to raise them.
        // abrir: fechado or perdido -> aberto. concluir: aberto -> fechado
        // (perdido while a loss waits). perder: aberto -> perdido (fechado
        // when nothing was lost). relatar_perda: perdido -> fechado.
        enum class Estado { fechado, aberto, perdido };
        bool coerente() const noexcept;
        void abrir();  // begins the transaction at the first filing after a commit
        void concluir(const std::function<void()>& antes);
        void atualizar_derivadas() noexcept;  // after a commit: the totals and the text index
        void perder(const std::string& motivo) noexcept;
        void relatar_perda();
        // Hands a file just written to the thread that starts its disk write.
        void escoar(int fd);
        Estado estado_ = Estado::fechado;
        Armazenamento& arm_;
        std::optional<banco::Transacao> tx_;
        std::size_t pendentes_ = 0;
        std::size_t perdidos_ = 0;
        std::string motivo_perda_;
        int paginas_log_ = 0;  // the connection's own checkpoint threshold, restored at the end
        int sincronia_ = -1;   // the connection's own synchronous level while Perda::refeita, restored at the end
        int temporarios_ = -1;  // the connection's own temp_store, restored at the end (-1: left as it was)
        // Starts the disk writes of the group's files off the filing thread.
        class Escoamento;
        std::unique_ptr<Escoamento> escoamento_;
        // Flushes the file system ahead of a large group's commit.
        class Descarga;
        std::unique_ptr<Descarga> descarga_;
    };
    // A group's commit failed; the group was rolled back.
    class ErroLote : public dorvalen::Erro {
    public:
        ErroLote(std::size_t documentos, const std::string& motivo);
        std::size_t documentos() const { return documentos_; }

    private:
        std::size_t documentos_;
    };

    // ---- listing and totals ----
    // The rows the filter selects, newest first (data_iso, then nsu,
    // falling), at most `limite`.
    std::vector<Nota> listar_notas(const FiltroNotas& filtro = {}, std::int64_t limite = 10000);
    // The same rows into `destino`, written over the rows it holds (their
    // texts keep their storage where it is large enough, so a listing made
    // again allocates little) and cut or grown to the rows found. On an
    // error `destino` holds part of the rows.
    void listar_notas(const FiltroNotas& filtro, std::int64_t limite, std::vector<Nota>& destino);
    // Count and value total of every document the filter selects (no limit),
    // and the number of events among its rows.
    ResumoNotas resumo(const FiltroNotas& filtro = {});
    // Number of all rows.
    std::int64_t contar();
    // Rows filed under the company (CNPJ/CPF in any case, masked or not); 0
    // for a text that is no CNPJ/CPF and has no digits.
    std::int64_t contar_notas_empresa(std::string_view cnpj);

    // Brings the totals and the text search's index up to the rows filed,
    // once many wait (a group's commit does it; the few left are read by a
    // total or a search itself). Far more rows than a group's waiting for
    // the index (an upgrade's, rows another program left) are left to
    // por_em_dia and the searches. Waits for no other writer; raises nothing.
    void indexar_novas() noexcept;
    // Brings the totals and the text index up to every row, however many
    // wait (after the upgrade of a large store, or when a store's index is
    // far behind: a search or total indexes only a few rows itself and reads
    // the others, so that none waits on the index), in write transactions of
    // a bounded size that wait for other writers as filings do. Before each
    // it tells `progresso` how far it is ("Atualizando o índice de busca:
    // 300.000 de 1.000.000 documento(s)…") and asks `parar`; stopped, the
    // rest waits for a later call. True when every row is indexed and
    // counted; false when stopped or a transaction failed (the tables stay
    // as the last commit left them). Raises nothing.
    bool por_em_dia(const FuncaoLog& progresso = {}, const FuncaoParar& parar = {}) noexcept;
    // From now on a search or a total of this store brings the text index or
    // the totals up to date itself only when a few rows wait (about a tenth
    // of a second's work, and never waiting for another writer); more it
    // reads as they are, for por_em_dia to take on another thread. By
    // default a search or total first takes every row waiting, however
    // many. The window's store, whose searches run on the window's thread,
    // is limited.
    void limitar_indexacao_na_leitura() { leitura_limitada_ = true; }

    // ---- manifestation mark ----
    // Records the last accepted fiscal event on a document: on the row
    // `id_doc` when that is given, else on every row whose key equals
    // `chave` as the store keeps it (chave_normalizada: any case, with or
    // without the "NFe" prefix and blanks). Empty `quando` means now (local
    // time, ISO to the second). A key without digits and no id_doc changes
    // nothing. A conclusive mark (manifestacao_conclusiva) is never replaced
    // by a "Ciência": the rows that hold one keep their moment and label.
    void marcar_manifestado(std::string_view chave, std::string_view quando = {},
                            std::string_view rotulo = "Ciência", std::string_view id_doc = {});

    // ---- removal of a company's data ----
    struct ResultadoRemocao {
        std::int64_t notas = 0;     // the company's rows removed
        std::int64_t arquivos = 0;  // files deleted from the XML tree
        std::int64_t repassadas = 0;  // shared rows handed over to another company
    };
    // Removes the company's rows, their XML files (only inside the XML tree,
    // never through a symbolic link), its NSU checkpoints and its folder of
    // the tree, logging one line per failed deletion and the closing line.
    // `outras_empresas`: CNPJ/CPF of the companies that stay registered. A
    // row that one of them also holds (it is a party of the document) is
    // handed over to it, with its file, instead of being removed.
    // Raises ErroValor "CNPJ/CPF inválido para apagar os dados." unless the
    // CNPJ/CPF has 14 characters (CNPJ, letters allowed) or 11 (CPF).
    ResultadoRemocao apagar_dados_empresa(std::string_view cnpj, const FuncaoLog& log = {},
                                          const std::vector<std::string>& outras_empresas = {});

private:
    // A row as the rules of copies see it.
    struct Linha {
        std::string id_doc, tipo, numero, chave, arquivo, baixado_em;
        std::optional<std::string> manifestado, manifestacao;
    };
    struct Identidade {
        std::string id_doc, base_nome;
        // The identity an older version gave the same document, which
        // dropped the letters of a CNPJ from it; empty when it is the same.
        std::string id_antigo;
    };
    static Linha _linha_de(const Nota& n);

    // The numbered steps of an upgrade, told to the status line.
    class Etapas;
    void _criar_tabelas(const FuncaoLog& log, const FuncaoLog& progresso);
    void _migrar(int versao, Etapas& etapas);
    void _migrar_inicial(Etapas& etapas);
    void _preencher_chaves_nfse(const FuncaoLog& progresso = {}) noexcept;
    void _preencher_empresas();
    void _limpar_temporarios() noexcept;
    // `busca`: the trigram query that narrows the text search, or empty.
    std::pair<std::string, std::vector<std::string>> _where(const FiltroNotas& f, const std::string& busca = {}) const;
    // The trigram query for the filter's text when the index narrows it to
    // fewer rows than the ordered scan would read; empty otherwise.
    std::string _busca_indexada(const FiltroNotas& f, std::int64_t limite);
    // Brings the trigram index up to the newest rows when the store can
    // write at once and at most `teto` rows wait (none: however many);
    // false when rows are left.
    bool _indexar_busca(std::optional<std::int64_t> teto);
    // Rows above the index's mark, and rows noted as changed (at most
    // `ate_mudadas` counted).
    std::pair<std::int64_t, std::int64_t> _fora_do_indice(std::int64_t ate_mudadas);
    // One write transaction of the index's catch-up, and of the totals'.
    void _indexar_uma_vez();
    void _somar_uma_vez();
    // resumo() from the tables of totals, when they can give it exactly.
    std::optional<ResumoNotas> _resumo_agrupado(const FiltroNotas& f);
    // Adds the rows above the totals' mark to them when the store can write.
    void _somar_novas();
    // Rows above the mark kept in `tabela`.
    std::int64_t _acima_da_marca(std::string_view tabela);
    // The prepared statement of `sql`, made at its first use.
    banco::Comando& _consulta(const std::string& sql);

    // Events of the document `chave` filed before it without a company (an
    // import whose author is no registered company) are filed again under
    // `emp`, the company the document was filed under.
    void _ligar_eventos_sem_empresa(const std::string& chave, const std::string& emp, const FuncaoLog& log);
    // `refeita`: a stored row filed again from its own file (`xml`) under
    // `ident`: its filing time kept, its row folded into the one it becomes
    // (or into a better copy already there), no warning logged.
    std::filesystem::path _arquivar(std::int64_t nsu, const MetaDocumento& meta, const Identidade& ident,
                                    std::string_view xml, const std::string& emp, const FuncaoLog& log,
                                    const ArquivoAdiantado* adiantado = nullptr, const Nota* refeita = nullptr);
    // Runs `gravar` (the row writes of one filing) in the open group or in a
    // transaction of its own, as a filing: `caminho` is its file.
    void _gravar_linhas(const std::function<void()>& gravar, const std::filesystem::path& caminho, bool varios,
                        std::chrono::steady_clock::time_point escrito);
    // The file of a document: its folder (made when missing) and name.
    std::filesystem::path _caminho(const std::string& modelo, Papel papel, const Identidade& ident,
                                   const std::string& emp);
    Identidade _identidade(const MetaDocumento& meta, std::string_view xml, const std::string& emp) const;
    static Identidade _identidade_evento(const EventoFiscal& evento);

    // ---- rows an older version filed with the letters of a CNPJ dropped ----
    // The stored row `id_doc`, if any.
    std::optional<Nota> _nota(const std::string& id_doc);
    // Files the row of `ident.id_antigo` again under what its own file says
    // (this identity, or another document whose key differs only in
    // letters). Returns it when its file is gone, for the filing of `ident`
    // to fold in.
    std::vector<Linha> _refazer_antigas(const Identidade& ident, const FuncaoLog& log);
    // Files row `r` again from its own file `xml` under its key, CNPJs and
    // number as the file gives them, where the row holds the letters-dropped
    // form of each; false when nothing was to change (or the file is no
    // document of the row).
    bool _refazer(const Nota& r, std::string_view xml, const FuncaoLog& log);
    // Once per store: every row whose key or CNPJ may have lost its letters
    // is filed again from its own file. Never raises; true when done.
    bool _refazer_sem_letras(const FuncaoLog& log, const FuncaoLog& progresso) noexcept;
    bool _tem_completa(const Identidade& ident, std::string_view chave);
    struct Copias {
        std::optional<Linha> mesma;  // the row of the identity
        std::vector<Linha> gemeas;   // other rows of the same key
    };
    Copias _copias(std::string_view id_doc, std::string_view chave);
    std::vector<Linha> _linhas_com_chave(std::string_view chave, std::string_view exceto_id);
    QualidadeCopia _qualidade(const Linha& l);
    // Folds `perde` into `fica`: its manifestation mark when `fica` has
    // none, its row deleted, its file removed after the commit.
    void _unir(const Linha& fica, const Linha& perde);
    // Makes the rows holding `chave` one (the best copy stays).
    void _unir_chave(const std::string& chave);
    std::filesystem::path _pasta_segura(const std::filesystem::path& subpasta);
    void _gravar(const std::filesystem::path& caminho, std::string_view conteudo);
    void _gravar_nsu(std::string_view cnpj, std::string_view ambiente, std::int64_t nsu);
    void _sincronizar();
    void _apos_confirmar() noexcept;
    void _apos_desfazer() noexcept;
    // A batch holds an uncommitted group (a batch whose group was just
    // committed takes other writes until it files again).
    bool _lote_aberto() const noexcept;
    bool _referenciado(const std::string& arquivo);

    std::filesystem::path pasta_dados_;
    std::filesystem::path pasta_xml_;
    std::filesystem::path db_path_;
    banco::Conexao conn_;
    std::filesystem::path raiz_real_;   // the xml folder with every link resolved
    std::filesystem::path temporarios_; // staging folder of files being written (empty: beside the target)
    // Folders of the tree already made or checked: real folders (no link on
    // the way) inside the tree. Guarded: files are also written ahead by
    // other threads.
    std::unordered_set<std::string> pastas_verificadas_;
    std::mutex pastas_m_;
    // Prepared once, finalised before the connection closes.
    std::optional<banco::Comando> upsert_;
    std::optional<banco::Comando> busca_id_;
    std::optional<banco::Comando> busca_chave_;
    std::optional<banco::Comando> pendente_;
    std::optional<banco::Comando> savepoint_, liberar_, desfazer_;
    banco::Comando& _comando(std::optional<banco::Comando>& c, std::string_view sql);
    // The listing and total statements, one per shape of filter (at most a
    // few dozen), kept prepared for the next reload.
    std::map<std::string, banco::Comando, std::less<>> consultas_;
    Lote* lote_ = nullptr;
    bool leitura_limitada_ = false;  // limitar_indexacao_na_leitura
    // Files of the open transaction: written (removed when it is rolled back
    // and nothing refers to them), to remove once it commits, to sync first.
    std::vector<std::string> escritos_;
    std::vector<std::string> remover_;
    bool sincronizar_ = false;
    // When the last file of the open group was written.
    std::chrono::steady_clock::time_point ultima_escrita_{};
};

// The quality (QualidadeCopia) of a copy from its record's `tipo` and its
// text; never sem_arquivo.
QualidadeCopia qualidade_copia(std::string_view tipo, std::string_view xml);

// The 50-character national NFS-e key of a stored document: its `chave` when
// that is (after trimming) 50 characters long (upper-cased when it is a key
// in lower case: chave_nfse_normalizada), else the key found in its XML
// file (the Id "NFS…" of infNFSe, else chNFSe). Empty when there is none;
// never raises for a missing or unreadable file.
std::string chave_nfse_nacional(const Nota& nota);
std::string chave_nfse_nacional(std::string_view chave, const std::filesystem::path& arquivo);
// The same search over the text of an XML document.
std::string chave_nfse_no_texto(std::string_view xml);

// What opening the store of a data folder, and its first searches and
// totals, would still have to do, read on a read-only connection of its own
// without waiting for any writer. A folder without a database, or whose
// database cannot be read so, reads as nothing pending: its opening then
// makes the database or says what is wrong.
struct PendenciasLoja {
    bool esquema_antigo = false;      // an older version's layout: the opening migrates it
    std::int64_t linhas = 0;          // the rows, about (the highest row number)
    std::int64_t fora_do_indice = 0;  // rows the text index lacks, and rows changed since it took them
    std::int64_t fora_dos_totais = 0; // rows the totals lack
    std::int64_t chaves_a_ler = 0;    // NFS-e rows whose national key the opening reads from their files
    std::int64_t sem_empresa = 0;     // rows the opening gives a company

    // The opening takes more than a moment (a migration of more than a few
    // thousand rows, thousands of files to read, a back-fill of many rows).
    bool abertura_demorada() const;
    // The first search or total would find the text index or the totals
    // far behind: the store is best brought up to date (por_em_dia) once
    // it is open.
    bool indice_atrasado() const;
};
PendenciasLoja pendencias_da_loja(const std::filesystem::path& pasta_dados) noexcept;

// The condition a filter's text puts on the rows of `notas`: its SQL and the
// values it binds, in order. The text is contained (LIKE) in the number, the
// issuer's name or CNPJ, or the key; a piece of a CNPJ or key with letters
// written with its mask ("12.abc.345", "2618 0812 ABC3") is also sought as it
// is kept (no mask, upper case) in the CNPJ and the key. Empty SQL for an
// empty text. The
// store's listing and totals use it; so may a reader that counts the same
// rows.
struct CondicaoTexto {
    std::string sql;
    std::vector<std::string> valores;
};
CondicaoTexto condicao_do_texto(std::string_view texto);

// Local date and time, ISO to the second ("2024-05-17T14:03:09").
std::string agora_iso_local();

// Fills `n` from the current row of `c`, a statement over `notas`, each
// column by its name: any of the table's columns in any order (`SELECT *`
// of an older layout too); columns of other names are left alone. The same
// mapping the store's listing uses.
void nota_da_linha(const banco::Comando& c, Nota& n);

}  // namespace nfse_core
