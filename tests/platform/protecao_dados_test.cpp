#include "platform/protecao_dados.hpp"

#include "apoio/apoio_testes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

using namespace plataforma::protecao;

namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

const Bytes ENTROPIA = bytes("entropia de teste");

Bytes proteger(const Bytes& dados, const Bytes& entropia = ENTROPIA, std::u16string_view desc = u"Dorvalen") {
    Bytes blob;
    EXPECT_TRUE(proteger_dados(dados, desc, entropia, UI_PROIBIDA, blob)) << ultimo_erro();
    EXPECT_EQ(ultimo_erro(), 0u);
    return blob;
}

// The error code of a failed opening (0 when it opened).
std::uint32_t falha_ao_abrir(const Bytes& blob, const Bytes& entropia = ENTROPIA) {
    Bytes saida = bytes("lixo");
    if (desproteger_dados(blob, nullptr, entropia, UI_PROIBIDA, saida)) return 0;
    EXPECT_TRUE(saida.empty());
    return ultimo_erro();
}

class ProtecaoDados : public ::testing::Test {
protected:
    teste::AmbienteTemporario amb;
};

}  // namespace

TEST_F(ProtecaoDados, IdaEVoltaComDescricao) {
    for (const Bytes& dados : {bytes(""), bytes("senha"), bytes("ação çé ÁÕ €"), Bytes(5000, 0xAB)}) {
        const Bytes blob = proteger(dados, ENTROPIA, u"Descrição");
        Bytes claro;
        std::u16string desc;
        ASSERT_TRUE(desproteger_dados(blob, &desc, ENTROPIA, UI_PROIBIDA, claro)) << ultimo_erro();
        EXPECT_EQ(claro, dados);
        EXPECT_EQ(desc, u"Descrição");
    }
    // Without entropy too, and flags 0.
    Bytes blob, claro;
    ASSERT_TRUE(proteger_dados(bytes("x"), u"", {}, 0, blob));
    ASSERT_TRUE(desproteger_dados(blob, nullptr, {}, 0, claro));
    EXPECT_EQ(claro, bytes("x"));
}

TEST_F(ProtecaoDados, CadaProtecaoEhNova) {
    const Bytes a = proteger(bytes("mesma senha"));
    const Bytes b = proteger(bytes("mesma senha"));
    EXPECT_NE(a, b);
    EXPECT_EQ(falha_ao_abrir(a), 0u);
    EXPECT_EQ(falha_ao_abrir(b), 0u);
    // The plain text never appears in the blob.
    const std::string s(a.begin(), a.end());
    EXPECT_EQ(s.find("mesma senha"), std::string::npos);
}

TEST_F(ProtecaoDados, OutraEntropiaNaoAbre) {
    const Bytes blob = proteger(bytes("segredo"));
    EXPECT_EQ(falha_ao_abrir(blob, bytes("entropia de teste!")), ERRO_DADOS_INVALIDOS);
    EXPECT_EQ(falha_ao_abrir(blob, {}), ERRO_DADOS_INVALIDOS);
    // A blob made without entropy does not open with some.
    Bytes sem;
    ASSERT_TRUE(proteger_dados(bytes("segredo"), u"Dorvalen", {}, UI_PROIBIDA, sem));
    EXPECT_EQ(falha_ao_abrir(sem, ENTROPIA), ERRO_DADOS_INVALIDOS);
}

TEST_F(ProtecaoDados, ChaveDeOutroUsuarioNaoAbre) {
    const Bytes blob = proteger(bytes("segredo"));
    amb.trocar_local_app("outro");
    // No key at all for this user: fails, and opening makes no key.
    EXPECT_EQ(falha_ao_abrir(blob), ERRO_CHAVE_ESTADO);
    EXPECT_FALSE(std::filesystem::exists(caminho_chave()));
    // With a key of its own the blob still does not open.
    const Bytes deste = proteger(bytes("outro segredo"));
    EXPECT_EQ(falha_ao_abrir(blob), ERRO_CHAVE_ESTADO);
    EXPECT_EQ(falha_ao_abrir(deste), 0u);
}

TEST_F(ProtecaoDados, BlobCortadoOuAlteradoNaoAbre) {
    const Bytes blob = proteger(bytes("senha da empresa"), ENTROPIA, u"Dorvalen");
    for (std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{20}, blob.size() - 17, blob.size() - 1}) {
        EXPECT_NE(falha_ao_abrir(Bytes(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(n))), 0u) << n;
    }
    Bytes mais = blob;
    mais.push_back(0);
    EXPECT_EQ(falha_ao_abrir(mais), ERRO_DADOS_INVALIDOS);
    // One flipped bit anywhere: magic, key id, description size, description,
    // nonce, ciphertext, tag.
    for (std::size_t i = 0; i < blob.size(); ++i) {
        Bytes alterado = blob;
        alterado[i] ^= 0x01;
        EXPECT_NE(falha_ao_abrir(alterado), 0u) << "byte " << i;
    }
}

TEST_F(ProtecaoDados, FlagsDesconhecidasSaoRecusadas) {
    Bytes saida;
    EXPECT_FALSE(proteger_dados(bytes("x"), u"", {}, 0x4, saida));
    EXPECT_EQ(ultimo_erro(), ERRO_PARAMETRO_INVALIDO);
    const Bytes blob = proteger(bytes("x"));
    EXPECT_FALSE(desproteger_dados(blob, nullptr, ENTROPIA, 0x5, saida));
    EXPECT_EQ(ultimo_erro(), ERRO_PARAMETRO_INVALIDO);
}

TEST_F(ProtecaoDados, ArquivoDaChaveLocalEPrivado) {
    EXPECT_FALSE(std::filesystem::exists(caminho_chave()));
    const Bytes blob = proteger(bytes("x"));
    const auto chave = caminho_chave();
    // In the local application-data folder, never in the home folder (where
    // the configuration and the data live).
    EXPECT_EQ(chave.string().rfind((amb.raiz() / "local").string() + "/", 0), 0u) << chave;
    struct stat st {};
    ASSERT_EQ(::stat(chave.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(chave.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Made once: a later protection reuses it, and no temporary file is left.
    const std::string conteudo = teste::ler_arquivo(chave);
    proteger(bytes("y"));
    EXPECT_EQ(teste::ler_arquivo(chave), conteudo);
    int arquivos = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(chave.parent_path())) ++arquivos;
    EXPECT_EQ(arquivos, 1);
    EXPECT_EQ(falha_ao_abrir(blob), 0u);
}

TEST_F(ProtecaoDados, SemLocalAppDataUsaXdg) {
    ::unsetenv("LOCALAPPDATA");
    ::setenv("XDG_DATA_HOME", (amb.raiz() / "xdg").c_str(), 1);
    proteger(bytes("x"));
    EXPECT_TRUE(std::filesystem::exists(amb.raiz() / "xdg" / "Dorvalen" / "protecao" / "chave_usuario.bin"));
    ::unsetenv("XDG_DATA_HOME");
    proteger(bytes("x"));
    EXPECT_TRUE(std::filesystem::exists(amb.home() / ".local" / "share" / "Dorvalen" / "protecao" / "chave_usuario.bin"));
}

TEST_F(ProtecaoDados, ChaveEstranhaNuncaEhSubstituida) {
    // A key file of the wrong size, or a link planted in its place, is refused
    // and left as it is (replacing it would lose what it protects).
    teste::gravar_arquivo(caminho_chave(), "curta");
    Bytes saida;
    EXPECT_FALSE(proteger_dados(bytes("x"), u"", {}, UI_PROIBIDA, saida));
    EXPECT_EQ(ultimo_erro(), ERRO_CHAVE_INEXISTENTE);
    EXPECT_EQ(teste::ler_arquivo(caminho_chave()), "curta");

    std::filesystem::remove(caminho_chave());
    teste::gravar_arquivo(amb.raiz() / "alheia", std::string(32, 'k'));
    std::filesystem::create_symlink(amb.raiz() / "alheia", caminho_chave());
    EXPECT_FALSE(proteger_dados(bytes("x"), u"", {}, UI_PROIBIDA, saida));
    EXPECT_NE(ultimo_erro(), 0u);
    EXPECT_TRUE(std::filesystem::is_symlink(caminho_chave()));
}

TEST_F(ProtecaoDados, PrimeiroUsoConcorrenteDaUmaSoChave) {
    constexpr int N = 8;
    std::vector<Bytes> blobs(N);
    std::vector<std::thread> fios;
    for (int i = 0; i < N; ++i) {
        fios.emplace_back([&, i] {
            Bytes b;
            if (proteger_dados(bytes("concorrente"), u"", ENTROPIA, UI_PROIBIDA, b)) blobs[i] = b;
        });
    }
    for (auto& f : fios) f.join();
    for (const Bytes& b : blobs) {
        ASSERT_FALSE(b.empty());
        EXPECT_EQ(falha_ao_abrir(b), 0u);
    }
}
