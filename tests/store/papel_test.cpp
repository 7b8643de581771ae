/*
 * Pins the mapping between a document role, its stored upper-case text and its lower-case folder
 * name, and the search for a file from the path, CNPJ, model and role kept with it. One table
 * drives the mapping in both directions, with empty and unknown texts checked apart. The search
 * runs on a small directory tree built in the test and removed at its end.
 */
#include "store/armazenamento.hpp"
#include "store/arvore_xml.hpp"
#include "store/papel.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace nfse_core;
namespace fs = std::filesystem;

TEST(Papel, TextoGuardadoNosDoisSentidos) {
    struct Caso {
        Papel papel;
        const char* texto;
        const char* pasta;
    } casos[] = {
        {Papel::recebida, "RECEBIDA", "recebida"},
        {Papel::emitida, "EMITIDA", "emitida"},
        {Papel::outro, "OUTRO", "outro"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.texto);
        EXPECT_EQ(texto_papel(c.papel), c.texto);
        EXPECT_EQ(papel_do_texto(c.texto), c.papel);
        EXPECT_EQ(papel_do_texto(c.pasta), c.papel);  // case is ignored
        EXPECT_EQ(pasta_do_documento("/x", "12345678000195", "NFE", c.papel), fs::path("/x/12345678000195/nfe") / c.pasta);
    }
    // Empty text is not an error, while the unknown texts below throw; blanks are not trimmed, as
    // " RECEBIDA" shows.
    EXPECT_EQ(papel_do_texto(""), Papel::outro);
    for (const char* desconhecido : {"RECEBIDAS", " RECEBIDA", "tomador", "../x"}) {
        SCOPED_TRACE(desconhecido);
        try {
            papel_do_texto(desconhecido);
            ADD_FAILURE() << "aceitou";
        } catch (const ErroValor& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Papel de documento desconhecido: \"") + desconhecido + "\".");
        }
    }
}

// A row whose stored role names no folder is still found by its stored
// path, and is otherwise not looked for.
TEST(Papel, LinhaComPapelDesconhecidoNaoAchaPasta) {
    const fs::path raiz = fs::temp_directory_path() / ("papel_" + std::to_string(::getpid()));
    fs::remove_all(raiz);
    const fs::path pasta = raiz / "xml" / "12345678000195" / "nfe" / "recebida";
    fs::create_directories(pasta);
    std::ofstream(pasta / "a.xml") << "<NFe/>";
    // The stored path leads outside raiz, so the file is found by its name in the role's folder.
    EXPECT_EQ(arquivo_na_pasta(raiz, "/outra/a.xml", "12345678000195", "NFE", "recebida"), pasta / "a.xml");
    EXPECT_EQ(arquivo_na_pasta(raiz, "/outra/a.xml", "12345678000195", "NFE", "XYZ"), std::nullopt);
    // The part of the stored path from xml/ on is joined to raiz, so the role text is not needed.
    EXPECT_EQ(arquivo_na_pasta(raiz, "/outra/xml/12345678000195/nfe/recebida/a.xml", "12345678000195", "NFE", "XYZ"),
              pasta / "a.xml");
    fs::remove_all(raiz);
}
