#include "email/pacote.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "base/texto.hpp"
#include "config/registros.hpp"
#include "email/envio.hpp"
#include "email/pacote_interno.hpp"
#include "store/armazenamento.hpp"
#include "store/arvore_xml.hpp"
#include "store/banco.hpp"

namespace envio_contador {

namespace fs = std::filesystem;
namespace tx = dorvalen::texto;
using dorvalen::emitir;
using nfse_core::Nota;
using nfse_core::texto_de;

namespace {

// The value of a row whose valor_num holds text (an older program's rows):
// the number it spells, or NaN when it is no number, so the summary can
// refuse it where SQLite would read 0.
double valor_de_texto(const std::string& texto) {
    const std::string v = tx::strip(texto);
    char* fim = nullptr;
    const double d = std::strtod(v.c_str(), &fim);
    return (!v.empty() && fim == v.c_str() + v.size()) ? d : std::nan("");
}

const Modelo* modelo_de(const std::string& codigo) {
    for (const Modelo& m : MODELOS)
        if (codigo == m.codigo) return &m;
    return nullptr;
}

// Stem and extension at the last dot; dots only at the start make no extension.
std::pair<std::string, std::string> separar_extensao(const std::string& nome) {
    const std::size_t p = nome.rfind('.');
    if (p == std::string::npos || nome.find_first_not_of('.') > p) return {nome, ""};
    return {nome.substr(0, p), nome.substr(p)};
}

std::string erro_zip(zip_t* z) { return z ? zip_strerror(z) : "erro no ZIP"; }

}  // namespace

std::vector<Nota> _consultar_notas(const fs::path& pasta_dados, const std::string& empresa_cnpj, int ano, int mes) {
    const fs::path db_path = pasta_dados / "nfse.db";
    std::error_code ec;
    if (!fs::is_regular_file(db_path, ec)) throw std::runtime_error("Banco de dados não encontrado: " + db_path.string());
    nfse_core::banco::Conexao conn(db_path, true);
    conn.tempo_espera(30000);
    nfse_core::banco::Comando c = conn.preparar(
        "SELECT *, typeof(valor_num) = 'text' AS valor_num_em_texto FROM notas WHERE empresa_cnpj = ? AND "
        "substr(data_iso,1,7) = ? ORDER BY data_iso, numero");
    c.ligar_todos(configuracao::chave_documento(empresa_cnpj), referencia_mes(ano, mes));
    const int em_texto = c.indice("valor_num_em_texto"), valor_num = c.indice("valor_num");
    std::vector<Nota> notas;
    while (c.passo()) {
        Nota& n = notas.emplace_back();
        nfse_core::nota_da_linha(c, n);
        if (valor_num >= 0 && c.inteiro(em_texto) == 1) n.valor_num = valor_de_texto(texto_de(c.texto(valor_num)));
    }
    return notas;
}

std::optional<fs::path> _resolve_arquivo(const Nota& nota, const fs::path& pasta_dados) {
    const std::string& arquivo = texto_de(nota.arquivo);
    if (arquivo.empty()) return std::nullopt;
    std::string nome = arquivo;
    if (const std::size_t b = nome.find_last_of("/\\"); b != std::string::npos) nome = nome.substr(b + 1);
    std::error_code ec;
    if (fs::is_regular_file(arquivo, ec)) return fs::path(arquivo);
    // A data folder restored or moved elsewhere: the same file in this
    // folder's tree (xml/<company>/[nfe|cte]/<role>/<name>).
    if (auto p = nfse_core::arquivo_na_pasta(pasta_dados, arquivo, texto_de(nota.empresa_cnpj), texto_de(nota.modelo),
                                             texto_de(nota.papel)))
        return p;
    for (const fs::path& c : {pasta_dados / "xml" / nome, pasta_dados / arquivo}) {
        if (fs::is_regular_file(c, ec)) return c;
    }
    return std::nullopt;
}

PacoteMensal montar_pacote(const fs::path& pasta_dados, const std::string& empresa_cnpj, int ano, int mes,
                           const fs::path& destino_dir, bool incluir_excel, const std::string& nome_empresa,
                           const dorvalen::FuncaoLog& log) {
    PacoteMensal p;
    // The company's key (the CNPJ with its letters, or the CPF): the rows it
    // files under and the names of the package's files.
    const std::string cnpj = configuracao::chave_documento(empresa_cnpj);
    const std::vector<Nota> notas = _consultar_notas(pasta_dados, cnpj, ano, mes);
    const std::string ref = referencia_mes(ano, mes);
    if (notas.empty()) {
        const std::string quem = nome_empresa.empty() ? cnpj : nome_empresa;
        emitir(log, "[Pacote] nenhuma nota de " + ref + " para " + quem + (tx::termina_com(quem, ".") ? "" : "."));
        return p;
    }
    fs::create_directories(destino_dir);
    const fs::path zip_path = destino_dir / ("Dorvalen_" + cnpj + "_" + ref + ".zip");
    int erro = 0;
    zip_t* z = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    if (!z) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, erro);
        const std::string t = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw std::runtime_error("Não foi possível criar " + zip_path.string() + ": " + t);
    }
    std::map<std::string, std::vector<Nota>> por_modelo;
    std::set<std::string> usados;
    try {
        for (const Nota& n : notas) {
            std::string modelo = tx::maiusculas_ascii(texto_de(n.modelo));
            if (modelo.empty()) modelo = "NFSE";
            const Modelo* m = modelo_de(modelo);
            if (!m) {
                emitir(log, "[Pacote] modelo desconhecido '" + modelo + "' ignorado (nota " + texto_de(n.numero) + ").");
                continue;
            }
            const bool evento = nfse_core::eh_evento(n);
            const std::optional<fs::path> arq = _resolve_arquivo(n, pasta_dados);
            if (!arq) {
                emitir(log, "[Pacote] XML não encontrado: " + texto_de(n.arquivo) + " (" +
                                (evento ? texto_de(n.tipo) + " da nota " : std::string("nota ")) + texto_de(n.numero) +
                                ")");
                p.faltando.push_back(texto_de(n.arquivo));
                continue;
            }
            if (extensao_proibida(arq->string())) continue;
            const std::string arquivo = arq->filename().string();
            // Events go beside the documents of their model, in a folder of their own.
            const std::string pasta_zip = std::string(m->pasta) + (evento ? "/Eventos" : "");
            std::string nome = pasta_zip + "/" + arquivo;
            const auto [tronco, ext] = separar_extensao(arquivo);
            for (int i = 1; usados.count(tx::minusculas(nome)); ++i)
                nome = pasta_zip + "/" + tronco + "_" + std::to_string(i) + ext;
            // The bytes are read now, so a file that cannot be read fails here
            // and the archive keeps the entries before it.
            std::ifstream f(*arq, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            if (!f.good() && !f.eof()) throw std::runtime_error("Não foi possível ler " + arq->string() + ".");
            if (!f.is_open()) throw std::runtime_error("Não foi possível ler " + arq->string() + ".");
            void* copia = std::malloc(bytes.size() ? bytes.size() : 1);
            if (!copia) throw std::bad_alloc();
            // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the file's bytes, not a C string
            std::memcpy(copia, bytes.data(), bytes.size());
            zip_source_t* fonte = zip_source_buffer(z, copia, bytes.size(), 1);
            if (!fonte) {
                std::free(copia);
                throw std::runtime_error(erro_zip(z));
            }
            const zip_int64_t idx = zip_file_add(z, nome.c_str(), fonte, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (idx < 0) {
                zip_source_free(fonte);
                throw std::runtime_error(erro_zip(z));
            }
            zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
            struct stat st {};
            if (::stat(arq->c_str(), &st) == 0) zip_file_set_mtime(z, static_cast<zip_uint64_t>(idx), st.st_mtime, 0);
            usados.insert(tx::minusculas(nome));
            if (evento) {
                p.qtd[EVENTOS] += 1;
                por_modelo[EVENTOS].push_back(n);
            } else {
                p.qtd[m->codigo] += 1;
                por_modelo[m->codigo].push_back(n);
            }
        }
    } catch (...) {
        zip_close(z);
        throw;
    }
    if (usados.empty() || !p.faltando.empty()) {
        zip_discard(z);
        std::error_code ec;
        fs::remove(zip_path, ec);
        if (p.faltando.empty()) {
            emitir(log, "[Pacote] nenhum XML localizado em disco; pacote não criado.");
            return PacoteMensal{};
        }
        // A month is never sent short of documents it holds.
        emitir(log, "[Pacote] " + std::to_string(p.faltando.size()) + " XML(s) de " + ref +
                        " não localizado(s) em disco; pacote não criado.");
        PacoteMensal incompleto;
        incompleto.faltando = std::move(p.faltando);
        return incompleto;
    }
    if (zip_close(z) != 0) {
        const std::string t = erro_zip(z);
        zip_discard(z);
        throw std::runtime_error("Não foi possível gravar " + zip_path.string() + ": " + t);
    }
    p.zip = zip_path;
    if (incluir_excel) {
        const fs::path xlsx = destino_dir / ("Relatorio_" + cnpj + "_" + ref + ".xlsx");
        try {
            _gerar_excel(por_modelo, xlsx);
            p.excel = xlsx;
        } catch (const std::exception& e) {
            emitir(log, std::string("[Pacote] não foi possível gerar o Excel: ") + e.what());
        }
    }
    emitir(log, "[Pacote] " + ref + ": NFS-e " + std::to_string(p.qtd["NFSE"]) + ", NF-e " +
                    std::to_string(p.qtd["NFE"]) + ", CT-e " + std::to_string(p.qtd["CTE"]) +
                    (p.qtd.count(EVENTOS) ? ", eventos " + std::to_string(p.qtd.at(EVENTOS)) : std::string()) + ".");
    return p;
}

}  // namespace envio_contador
