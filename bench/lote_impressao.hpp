/*
 * Builds the batch in memory: NF-e texts are generated, CT-e and NFS-e texts are read once per
 * batch from fixture files, and the unreadable ones are a fixed broken string. A document's
 * position alone picks its kind, and one generator with a constant seed serves the NF-e in turn,
 * so a shorter batch equals the start of a longer one.
 */
#pragma once
// The batch the print benchmarks use: mixed documents (NF-e of 1 to 40
// items, CT-e, national NFS-e and a few unreadable files), always the same
// for the same count.
#include "print/lote.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// A file that cannot be opened yields an empty string, without an exception.
inline std::string ler(const std::string& nome) {
    std::ifstream f(std::string(DORVALEN_FIXTURES) + "/print/" + nome, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Takes two draws from g, first the item count (0 to 39, plus one) and then nNF. Adding, dropping
// or reordering a draw changes the NF-e that follow, and times measured before and after no longer
// compare.
inline std::string nfe(std::mt19937& g) {
    const int itens = 1 + static_cast<int>(g() % 40);
    std::string x = "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe "
                    "Id=\"NFe35240512345678000195550010000000771000000771\"><ide><natOp>Venda</natOp><serie>1</serie>"
                    "<nNF>" + std::to_string(g() % 999999) +
                    "</nNF><dhEmi>2024-05-02T10:20:30-03:00</dhEmi><tpNF>1</tpNF><tpAmb>1</tpAmb></ide><emit><CNPJ>"
                    "12345678000195</CNPJ><xNome>Distribuidora Exemplo de Parafusos Ltda</xNome><enderEmit><xLgr>Rua "
                    "das Flores</xLgr><nro>100</nro><xBairro>Centro</xBairro><xMun>São Paulo</xMun><UF>SP</UF><CEP>"
                    "01001000</CEP></enderEmit><IE>123456789012</IE></emit><dest><CNPJ>98765432000110</CNPJ><xNome>"
                    "Comprador &amp; Filhos S.A.</xNome><enderDest><xLgr>Av. Brasil</xLgr><nro>1</nro><xMun>Rio de "
                    "Janeiro</xMun><UF>RJ</UF></enderDest></dest>";
    // The figures of an item agree: 100 x 0.45 = 45.00, 18% of it is 8.10 and 5% is 2.25.
    for (int i = 1; i <= itens; ++i)
        x += "<det nItem=\"" + std::to_string(i) + "\"><prod><cProd>" + std::to_string(100000 + i) +
             "</cProd><xProd>Parafuso sextavado zincado M8 x 40 mm caixa com 100</xProd><NCM>73181500</NCM><CFOP>5102"
             "</CFOP><uCom>UN</uCom><qCom>100.0000</qCom><vUnCom>0.4500</vUnCom><vProd>45.00</vProd></prod><imposto>"
             "<ICMS><ICMS00><orig>0</orig><CST>00</CST><vBC>45.00</vBC><pICMS>18.00</pICMS><vICMS>8.10</vICMS>"
             "</ICMS00></ICMS><IPI><IPITrib><pIPI>5.00</pIPI><vIPI>2.25</vIPI></IPITrib></IPI></imposto></det>";
    x += "<total><ICMSTot><vBC>45.00</vBC><vNF>47.25</vNF></ICMSTot></total><transp><modFrete>0</modFrete></transp>"
         "<cobr><dup><nDup>001</nDup><dVenc>2024-06-01</dVenc><vDup>47.25</vDup></dup></cobr></infNFe></NFe>"
         "<protNFe><infProt><nProt>135240000012345</nProt><dhRecbto>2024-05-02T10:21:00-03:00</dhRecbto></infProt>"
         "</protNFe></nfeProc>";
    return x;
}

inline std::vector<nfse_core::ItemImpressao> documentos_impressao(int quantos) {
    std::vector<nfse_core::ItemImpressao> itens;
    // The standard fixes this engine's sequence, and nfe reduces it with % rather than a library
    // distribution, whose results may vary between standard libraries.
    std::mt19937 g(12345);
    const std::string cte = ler("cte_completo.xml"), nfse = ler("nfse_completa.xml");
    for (int i = 0; i < quantos; ++i) {
        nfse_core::Nota n;
        n.numero = std::to_string(i);
        // Of every ten documents, 0 to 4 are NF-e, 5 and 6 CT-e, 7 and 8 NFS-e, and 9 is
        // unreadable: 500 give 250, 100, 100 and 50.
        const int tipo = i % 10;
        if (tipo < 5) {
            n.modelo = "NFE";
            itens.push_back({n, nfe(g)});
        } else if (tipo < 7) {
            n.modelo = "CTE";
            itens.push_back({n, cte});
        } else if (tipo < 9) {
            n.modelo = "NFSE";
            itens.push_back({n, nfse});
        } else {
            n.modelo = "NFE";
            // Both tags stay open, so the text is not well-formed XML.
            itens.push_back({n, "<nfeProc><NFe>ilegível"});
        }
    }
    return itens;
}

}  // namespace bench
