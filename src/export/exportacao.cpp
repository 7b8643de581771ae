#include "export/exportacao.hpp"
#include "export/exportacao_interno.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "base/arquivos.hpp"
#include "base/identificadores.hpp"
#include "store/formatadores.hpp"

namespace fs = std::filesystem;

namespace nfse_core {

namespace {

ValorExport texto_ou_nada(const std::optional<std::string>& v) {
    if (!v) return std::monostate{};
    return *v;
}

std::size_t indice_de(std::string_view titulo) {
    for (std::size_t i = 0; i < COLUNAS_EXPORT.size(); ++i)
        if (COLUNAS_EXPORT[i].titulo == titulo) return i;
    throw std::out_of_range("coluna de exportação desconhecida: " + std::string(titulo));
}

const std::size_t COL_PRESTADOR = indice_de("Prestador");
const std::size_t COL_VALOR = indice_de("Valor");

// The field as the CSV dialect writes it.
void campo_csv(std::string& out, std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(s);
        return;
    }
    out.push_back('"');
    for (char c : s) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

}  // namespace

const ValorExport& LinhaExport::operator[](std::string_view titulo) const { return valores[indice_de(titulo)]; }

LinhaExport _linha_export(const Nota& n) {
    LinhaExport l;
    auto& v = l.valores;
    const std::string data = fmt_data_br(n.data_iso);
    v[0] = data.empty() ? texto_ou_nada(n.data_emissao) : ValorExport(data);
    v[1] = texto_ou_nada(n.numero);
    v[2] = texto_ou_nada(n.nome_prestador);
    v[3] = dorvalen::mascarar_documento(texto_de(n.cnpj_prestador));
    v[4] = dorvalen::mascarar_documento(texto_de(n.cnpj_tomador));
    v[5] = fmt_valor_br(n.valor_num);
    // An event's row says which event it is where a document's says its role.
    v[6] = eh_evento(n) && n.tipo ? ValorExport(*n.tipo) : texto_ou_nada(n.papel);
    v[7] = texto_ou_nada(n.chave);
    if (n.nsu) v[8] = *n.nsu;
    v[9] = texto_ou_nada(n.arquivo);
    return l;
}

std::string neutralizar_formula(std::string texto) {
    if (!texto.empty() && std::string_view("=+-@\t\r").find(texto.front()) != std::string_view::npos)
        texto.insert(texto.begin(), '\'');
    return texto;
}

fs::path exportar_csv(const std::vector<Nota>& notas, const fs::path& caminho) {
    exportacao::SaidaTemporaria saida(caminho);
    std::string registro = "\xEF\xBB\xBF";
    auto fim_registro = [&] {
        registro.append("\r\n");
        saida.escrever(registro);
        registro.clear();
    };
    for (std::size_t i = 0; i < COLUNAS_EXPORT.size(); ++i) {
        if (i) registro.push_back(',');
        campo_csv(registro, COLUNAS_EXPORT[i].titulo);
    }
    fim_registro();
    for (const Nota& n : notas) {
        const LinhaExport l = _linha_export(n);
        for (std::size_t i = 0; i < l.valores.size(); ++i) {
            if (i) registro.push_back(',');
            if (const auto* s = std::get_if<std::string>(&l.valores[i])) {
                // Money keeps its exact form (a negative value opens with "-").
                campo_csv(registro, i == COL_VALOR ? *s : neutralizar_formula(*s));
            } else if (const auto* nsu = std::get_if<std::int64_t>(&l.valores[i])) {
                registro.append(std::to_string(*nsu));
            }
        }
        fim_registro();
    }
    saida.substituir();
    return caminho;
}

fs::path exportar_xlsx(const std::vector<Nota>& notas, const fs::path& caminho) {
    planilha::Pasta pasta(caminho);
    planilha::Folha& folha = pasta.folha("NFS-e");
    planilha::Estilo negrito;
    negrito.negrito = true;
    const auto ncol = static_cast<std::uint16_t>(COLUNAS_EXPORT.size());
    for (std::uint16_t c = 0; c < ncol; ++c) folha.texto(0, c, COLUNAS_EXPORT[c].titulo, negrito);

    double soma = 0.0;
    std::uint32_t linha = 1;
    for (const Nota& n : notas) {
        const LinhaExport l = _linha_export(n);
        for (std::uint16_t c = 0; c < ncol; ++c) {
            if (const auto* s = std::get_if<std::string>(&l.valores[c]))
                folha.texto(linha, c, *s);
            else if (const auto* nsu = std::get_if<std::int64_t>(&l.valores[c]))
                folha.numero(linha, c, static_cast<double>(*nsu));
        }
        if (n.valor_num && *n.valor_num != 0.0) soma += *n.valor_num;
        ++linha;
    }
    // One empty row, then the total.
    const std::uint32_t total = linha + 1;
    for (std::uint16_t c = 0; c < ncol; ++c) {
        std::string t;
        if (c == COL_PRESTADOR) t = "TOTAL";
        if (c == COL_VALOR) t = fmt_valor_br(soma);
        folha.texto(total, c, t, negrito);
    }
    static constexpr double larguras[] = {12, 9, 34, 20, 20, 14, 10, 46, 8, 40};
    for (std::uint16_t c = 0; c < ncol; ++c) folha.largura(c, larguras[c]);
    pasta.salvar();
    return caminho;
}

namespace {

// Copies `origem` to a temporary file in `pasta` with its bytes, permission
// bits and times, then moves it to the first free name.
void copiar_para(const fs::path& origem, const fs::path& pasta) {
    const int in = ::open(origem.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw exportacao::ErroSaida(exportacao::mensagem_falha("ler", origem, errno));
    struct Fechar {
        int fd;
        ~Fechar() { ::close(fd); }
    } fechar{in};
    struct stat st {};
    if (::fstat(in, &st) != 0) throw exportacao::ErroSaida(exportacao::mensagem_falha("ler", origem, errno));
    if (!S_ISREG(st.st_mode))
        throw exportacao::ErroSaida("Não foi possível copiar " + origem.string() + ": não é um arquivo comum.");

    const fs::path base = origem.filename();
    exportacao::SaidaTemporaria saida(pasta / base);
    const int out = saida.descritor();
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw exportacao::ErroSaida(exportacao::mensagem_falha("ler", origem, errno));
        }
        if (n == 0) break;
        if (!dorvalen::gravar_tudo(out, std::string_view(buf, static_cast<std::size_t>(n))))
            throw exportacao::ErroSaida(exportacao::mensagem_falha("gravar", pasta / base, errno));
    }
    ::fchmod(out, st.st_mode & 07777);
    const struct timespec tempos[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, tempos);

    if (saida.mover_sem_substituir(pasta / base)) return;
    const std::string stem = base.stem().string(), ext = base.extension().string();
    for (long n = 2;; ++n)
        if (saida.mover_sem_substituir(pasta / (stem + "_" + std::to_string(n) + ext))) return;
}

}  // namespace

ResultadoCopias exportar_xmls(const std::vector<Nota>& notas, const fs::path& pasta_destino) {
    std::error_code ec;
    fs::create_directories(pasta_destino, ec);
    if (ec || !fs::is_directory(pasta_destino))
        throw exportacao::ErroSaida(exportacao::mensagem_falha("criar a pasta", pasta_destino,
                                                               ec ? ec.value() : ENOTDIR));
    ResultadoCopias r;
    for (const Nota& n : notas) {
        const std::string& arquivo = texto_de(n.arquivo);
        if (arquivo.empty() || !fs::exists(fs::path(arquivo), ec) || fs::path(arquivo).filename().empty()) {
            ++r.ausentes;
            continue;
        }
        copiar_para(arquivo, pasta_destino);
        ++(eh_evento(n) ? r.eventos : r.copiados);
    }
    return r;
}

}  // namespace nfse_core
