// The backup writer against a bare libzip archive of the same files, both
// measured in the same run over a data folder of --docs documents (default
// 20,000 XML files in the store's tree, and a database of one row each):
// fazer_backup (the walk with its exclusions, the database snapshot, the
// manifest, the temporary name and its sync) against zip_open + one
// zip_source_file per file + zip_close (goal: within 1.5 times).
// Library flags (--benchmark_filter=…) are accepted as well.
#include "backup/arquivo_backup.hpp"
#include "store/armazenamento.hpp"

#include "relator.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

long DOCS = 20000;

struct Pasta {
    fs::path raiz;
    fs::path dados;
    Pasta() {
        std::string modelo = (fs::temp_directory_path() / "dorvalen-bench-backup-XXXXXX").string();
        if (!::mkdtemp(modelo.data())) std::abort();
        raiz = modelo;
        dados = raiz / "dados";
        criar();
    }
    ~Pasta() {
        std::error_code ec;
        fs::remove_all(raiz, ec);
    }

    // An NF-e of a few kilobytes, different in every file.
    static std::string nfe(int i, std::mt19937& g) {
        std::string itens;
        for (int k = 0; k < 8; ++k) {
            itens += "<det nItem=\"" + std::to_string(k + 1) + "\"><prod><cProd>" + std::to_string(g() % 100000) +
                     "</cProd><xProd>PRODUTO DE TESTE NUMERO " + std::to_string(g() % 1000) +
                     "</xProd><NCM>84713012</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>" + std::to_string(g() % 50 + 1) +
                     ".0000</qCom><vUnCom>" + std::to_string(g() % 9999) + ".00</vUnCom></prod></det>";
        }
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
               "versao=\"4.00\"><NFe><infNFe Id=\"NFe3524051122233300018155001" +
               std::to_string(100000000 + i) + "1" + std::to_string(100000000 + i) +
               "\"><ide><nNF>" + std::to_string(i) + "</nNF><dhEmi>2024-05-17T10:22:33-03:00</dhEmi></ide><emit><CNPJ>" +
               std::to_string(11222333000100 + g() % 99) + "</CNPJ><xNome>Fornecedor " + std::to_string(g() % 500) +
               " Ltda</xNome></emit>" + itens + "<total><ICMSTot><vNF>" + std::to_string(g() % 100000) +
               ".00</vNF></ICMSTot></total></infNFe></NFe><protNFe><infProt><nProt>" + std::to_string(g()) +
               "</nProt></infProt></protNFe></nfeProc>";
    }

    void criar() {
        std::mt19937 g(7);
        {
            nfse_core::Armazenamento arm(dados);
            arm.conexao().executar("CREATE TABLE carga(i INTEGER PRIMARY KEY, chave TEXT, nome TEXT, arquivo TEXT)");
            arm.conexao().executar("BEGIN");
            auto cmd = arm.conexao().preparar("INSERT INTO carga(chave, nome, arquivo) VALUES(?, ?, ?)");
            for (int i = 0; i < DOCS; ++i) {
                const std::string emp = "1122233300" + std::to_string(1000 + i % 20);
                const fs::path pasta = dados / "xml" / emp / "nfe" / "recebida";
                if (i < 20) fs::create_directories(pasta);
                const std::string chave = "35240511222333000181550010" + std::to_string(100000000 + i);
                const fs::path arq = pasta / (chave + ".xml");
                std::ofstream(arq, std::ios::binary) << nfe(i, g);
                cmd.ligar_todos(chave, "Fornecedor " + std::to_string(g() % 500) + " Ltda", arq.string());
                cmd.executar();
                cmd.reiniciar();
            }
            arm.conexao().executar("COMMIT");
            arm.checkpoint();
            arm.fechar();
        }
        fs::create_directories(dados / "logs");
        std::ofstream(dados / "logs" / "nfse_20240517.log") << std::string(200000, 'x');
    }
};

Pasta& pasta() {
    static Pasta p;
    return p;
}

void BM_FazerBackup(benchmark::State& st) {
    Pasta& p = pasta();
    const std::string destino = (p.raiz / "backup_nfse_bench.zip").string();
    for (auto _ : st) {
        nfse_core::fazer_backup(p.dados.string(), configuracao::Json::object(), destino, {}, false,
                                [](const std::string&) {});
    }
}

// Every file of the folder into one archive, nothing else.
void BM_ZipPuro(benchmark::State& st) {
    Pasta& p = pasta();
    const std::string destino = (p.raiz / "puro.zip").string();
    for (auto _ : st) {
        int erro = 0;
        zip_t* z = zip_open(destino.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
        if (!z) {
            st.SkipWithError("zip_open");
            return;
        }
        for (const auto& e : fs::recursive_directory_iterator(p.dados)) {
            if (!e.is_regular_file()) continue;
            const std::string nome = "dados/" + fs::relative(e.path(), p.dados).string();
            zip_source_t* s = zip_source_file(z, e.path().c_str(), 0, -1);
            const zip_int64_t i = zip_file_add(z, nome.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 0);
        }
        if (zip_close(z) != 0) {
            st.SkipWithError("zip_close");
            zip_discard(z);
            return;
        }
    }
}

BENCHMARK(BM_FazerBackup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ZipPuro)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    DOCS = bench::opcao(argc, argv, "docs", DOCS);
    bench::Relator relator;
    if (!bench::rodar(argc, argv, relator, "3")) return 1;
    const double t = relator.tempo("BM_FazerBackup"), tb = relator.tempo("BM_ZipPuro");
    if (t > 0 && tb > 0) {
        std::printf("\nfazer_backup de %ld documentos: %.0f ms; ZIP puro dos mesmos arquivos: %.0f ms; razão %.2f "
                    "(meta: até 1,50) %s\n",
                    DOCS, t, tb, t / tb, t / tb <= 1.5 ? "OK" : "ACIMA DA META");
    }
    return 0;
}
