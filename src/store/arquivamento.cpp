// Filing a document: its XML file in the tree and its row in `notas`.
#include "store/armazenamento.hpp"
#include "store/arvore_xml.hpp"
#include "store/busca_xml.hpp"
#include "store/formatadores.hpp"
#include "store/nome_arquivo.hpp"
#include "base/texto.hpp"

#include <openssl/evp.h>

#include <unistd.h>

#include <atomic>
#include <fstream>

namespace nfse_core {

namespace fs = std::filesystem;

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
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (b[i] == '\n' && (i == 0 || b[i - 1] != '\r')) s += '\r';
        s += b[i];
    }
    return s;
}

// Writes beside the target and renames over it, so a reader (or a second
// store filing the same document) never sees half a file, and an old copy is
// never lost to a failed write.
void gravar_arquivo(const fs::path& caminho, std::string_view conteudo) {
    static std::atomic<unsigned> contador{0};
    const fs::path tmp = caminho.string() + "." + std::to_string(::getpid()) + "." +
                         std::to_string(contador.fetch_add(1)) + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (f) f.write(conteudo.data(), static_cast<std::streamsize>(conteudo.size()));
        if (f) f.close();
        if (!f) {
            const int e = errno;
            std::error_code ignora;
            fs::remove(tmp, ignora);
            throw ErroArmazenamento("Não foi possível gravar o arquivo " + caminho.string() + ": " +
                                    std::generic_category().message(e) + ".");
        }
    }
    std::error_code ec;
    fs::rename(tmp, caminho, ec);
    if (ec) {
        std::error_code ignora;
        fs::remove(tmp, ignora);
        throw ErroArmazenamento("Não foi possível gravar o arquivo " + caminho.string() + ": " + ec.message() + ".");
    }
}

}  // namespace

fs::path Armazenamento::inserir_nota(std::int64_t nsu, const MetaDocumento& meta, std::string_view xml,
                                     std::string_view empresa_cnpj) {
    // Only digits reach the path: the company comes from the configuration.
    const std::string emp = dorvalen::texto::so_digitos(empresa_cnpj);
    const std::string modelo = modelo_valido(meta.modelo.value_or(""));
    const std::string papel = papel_valido(meta.papel);
    const fs::path subpasta = pasta_do_documento(pasta_xml_, emp, modelo, papel);
    {
        std::error_code ec;
        fs::create_directories(subpasta, ec);
        if (ec || !fs::is_directory(subpasta)) {
            throw ErroArmazenamento("Não foi possível criar a pasta " + subpasta.string() + ": " +
                                    (ec ? ec.message() : std::string("já existe um arquivo com esse nome")) + ".");
        }
    }

    const std::string data_iso = data_para_iso(meta.data_emissao);
    std::string id_doc;
    std::string base_nome;
    if (!meta.chave.empty()) {
        id_doc = meta.chave;
        base_nome = meta.chave;
    } else {
        std::string fp = emp + "|" + meta.cnpj_prestador + "|" + meta.numero + "|" + data_iso + "|" + meta.valor;
        // A document with nothing to tell it apart (an unreadable download)
        // is told apart by its own text, so two of them never share a row.
        if (meta.cnpj_prestador.empty() && meta.numero.empty() && data_iso.empty() && meta.valor.empty()) {
            fp += "|" + md5_hex(xml);
        }
        const std::string h = md5_hex(fp).substr(0, 16);
        id_doc = "h" + h;
        base_nome = "evt_" + h;
    }
    std::string nome = _sanitiza_nome(base_nome);
    if (nome != base_nome) {
        // Sanitising or cutting changed the name: two keys could meet in one
        // file, so a digest of the raw key keeps them apart.
        nome = _sanitiza_nome(base_nome, NOME_MAX_BYTES - 9) + "_" + md5_hex(base_nome).substr(0, 8);
    }
    const fs::path caminho = subpasta / (nome + ".xml");
    gravar_arquivo(caminho, com_crlf(xml));

    const std::optional<double> valor_num = valor_para_float(meta.valor);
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
            ->ligar_todos(id_doc, nsu, emp.empty() ? std::optional<std::string>() : std::optional<std::string>(emp),
                          modelo, papel, meta.tipo, meta.numero, meta.data_emissao, data_iso, meta.valor, valor_num,
                          meta.cnpj_prestador, meta.nome_prestador, meta.cnpj_tomador, meta.chave, caminho.string(),
                          agora_iso_local())
            .executar();
    };
    if (lote_) {
        lote_->abrir();
        conn_.executar("SAVEPOINT nota");
        try {
            gravar_linha();
        } catch (...) {
            conn_.executar("ROLLBACK TO nota; RELEASE nota");
            throw;
        }
        conn_.executar("RELEASE nota");
    } else {
        banco::Transacao tx(conn_);
        gravar_linha();
        tx.confirmar();
    }
    return caminho;
}

}  // namespace nfse_core
