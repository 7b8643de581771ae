/*
 * Gives the service fakes their query lookup, their queue of scripted answers and the documents
 * they serve. Tests append answers and read back the recorded requests under a mutex, while a fake
 * that already holds it records each request and takes the next answer. The document helpers build
 * on one another: XML is gzipped, then put in Base64, and the damaging function spoils one stage
 * of that chain.
 */
#include "fakes/servico_falso.hpp"

#include <array>
#include <stdexcept>

#include <zlib.h>

namespace dorvalen::fakes {

// The first parameter with exactly this name wins, and its value comes back undecoded. A missing
// parameter and an empty one both give "".
std::string PedidoFalso::parametro(std::string_view nome) const {
    std::string_view q = consulta;
    while (!q.empty()) {
        auto fim = q.find('&');
        std::string_view par = q.substr(0, fim);
        auto igual = par.find('=');
        // Without '=' the whole piece is the name: in "a=12&b", asking for "a" gives "12" and
        // asking for "b" gives "".
        if (par.substr(0, igual) == nome) return igual == std::string_view::npos ? "" : std::string(par.substr(igual + 1));
        if (fim == std::string_view::npos) break;
        q.remove_prefix(fim + 1);
    }
    return {};
}

// New answers queue behind those not yet used.
void ServicoRoteirizado::roteirizar(std::vector<RespostaFalsa> respostas) {
    std::lock_guard l(m_);
    for (auto& r : respostas) roteiro_.push_back(std::move(r));
}

// Returns a copy, so a test can go through it while server threads record more.
std::vector<PedidoFalso> ServicoRoteirizado::pedidos() const {
    std::lock_guard l(m_);
    return pedidos_;
}

// Takes no lock itself: the mutex is not recursive and the caller already holds it. The request is
// recorded even when the script is empty, and nullopt then leaves the answer to the caller.
std::optional<RespostaFalsa> ServicoRoteirizado::_receber(const PedidoFalso& p) {
    pedidos_.push_back(p);
    if (roteiro_.empty()) return std::nullopt;
    RespostaFalsa r = roteiro_.front();
    roteiro_.pop_front();
    return r;
}

std::string gzip_texto(std::string_view dados) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::string saida;
    std::array<unsigned char, 16384> bloco{};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
    z.avail_in = static_cast<uInt>(dados.size());
    int rc = Z_OK;
    // All input is given at once with Z_FINISH, so deflate is called again only while the output
    // outgrows the block. Each round appends just the bytes written, the block size less
    // avail_out.
    while (rc != Z_STREAM_END) {
        z.next_out = bloco.data();
        z.avail_out = static_cast<uInt>(bloco.size());
        rc = deflate(&z, Z_FINISH);
        saida.append(reinterpret_cast<const char*>(bloco.data()), bloco.size() - z.avail_out);
    }
    deflateEnd(&z);
    return saida;
}

std::string base64(std::string_view dados) {
    static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs under two bytes. The
    // casts to unsigned char keep bytes from 0x80 up from sign-extending into the neighbouring
    // bits.
    for (; i + 2 < dados.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(dados[i]) << 16) | (static_cast<unsigned char>(dados[i + 1]) << 8) |
                     static_cast<unsigned char>(dados[i + 2]);
        s += A[v >> 18];
        s += A[(v >> 12) & 63];
        s += A[(v >> 6) & 63];
        s += A[v & 63];
    }
    // One byte left gives two characters and two pads: "M" (0x4D) gives indexes 19 and 16, so
    // "TQ==".
    if (i + 1 == dados.size()) {
        unsigned v = static_cast<unsigned char>(dados[i]) << 16;
        s += A[v >> 18];
        s += A[(v >> 12) & 63];
        s += "==";
    } else if (i + 2 == dados.size()) {
        // Two bytes left give three characters and one pad: "Ma" becomes "TWE=".
        unsigned v = (static_cast<unsigned char>(dados[i]) << 16) | (static_cast<unsigned char>(dados[i + 1]) << 8);
        s += A[v >> 18];
        s += A[(v >> 12) & 63];
        s += A[(v >> 6) & 63];
        s += '=';
    }
    return s;
}

namespace {
// The text goes in unescaped, so it must already be valid XML content.
std::string elemento(const std::string& nome, const std::string& texto) {
    return texto.empty() ? "" : "<" + nome + ">" + texto + "</" + nome + ">";
}
}  // namespace

// Only the Id uses the number padded to 13 digits ("1" becomes "0000000000001"); nNFSe keeps it as
// given. With a 14-character CNPJ the key after "NFS" has 7 + 14 + 3 + 13 + 13 = 50 characters.
std::string xml_nfse(const NfseTeste& n) {
    std::string num = n.numero;
    while (num.size() < 13) num.insert(num.begin(), '0');
    // Exactly 11 characters make a CPF; any other length, even none, is written as a CNPJ.
    std::string tag_toma = n.doc_tomador.size() == 11 ? "CPF" : "CNPJ";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<NFSe xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.00\">"
           "<infNFSe Id=\"NFS3550308" + n.cnpj_emitente + "000" + num + "2605000000000" "\">"
           "<xLocEmi>São Paulo</xLocEmi><nNFSe>" + n.numero + "</nNFSe>"
           "<dhProc>2026-03-05T10:00:00-03:00</dhProc>"
           "<emit><CNPJ>" + n.cnpj_emitente + "</CNPJ>" + elemento("xNome", n.nome_emitente) + "</emit>"
           "<valores><vLiq>" + n.valor + "</vLiq></valores>"
           "<DPS versao=\"1.00\"><infDPS Id=\"DPS1\"><dhEmi>2026-03-04T09:00:00-03:00</dhEmi>"
           "<prest><CNPJ>" + n.cnpj_emitente + "</CNPJ></prest>"
           "<toma><" + tag_toma + ">" + n.doc_tomador + "</" + tag_toma + ">" + elemento("xNome", n.nome_tomador) + "</toma>"
           "</infDPS></DPS></infNFSe></NFSe>";
}

std::string conteudo_danificado(std::string_view xml, Dano d) {
    std::string gz = gzip_texto(xml);
    switch (d) {
        // Cut before encoding, so the Base64 itself stays valid and the fault shows only when
        // decompressing.
        case Dano::gzip_cortado: return base64(gz.substr(0, gz.size() / 2));
        // A gzip stream ends with four CRC bytes and four length bytes, so size - 8 is the first
        // CRC byte. XOR with a nonzero value is sure to change it.
        case Dano::crc_errado: gz[gz.size() - 8] = static_cast<char>(gz[gz.size() - 8] ^ 0x5A); return base64(gz);
        case Dano::base64_de_lixo: {
            std::string lixo;
            unsigned x = 2463534242u;  // fixed xorshift seed: the same bytes every time
            for (int i = 0; i < 64; ++i) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                lixo.push_back(static_cast<char>(x & 0xFF));
            }
            lixo[0] = '\x01';  // never a gzip signature by chance
            return base64(lixo);
        }
        case Dano::nao_base64: return "%%% conteúdo que não é Base64 %%%";
    }
    return {};
}

// The code also names the detail element, so "101101" gives e101101, and the same key goes into
// both Ids and chNFSe to keep the event consistent.
std::string xml_evento_nfse(const std::string& chave, const std::string& codigo) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><evento xmlns=\"http://www.sped.fazenda.gov.br/nfse\" "
           "versao=\"1.00\"><infEvento Id=\"EVT" + chave + codigo + "001\"><verAplic>1.0</verAplic><ambGer>2</ambGer>"
           "<nSeqEvento>1</nSeqEvento><dhProc>2026-03-06T10:00:00-03:00</dhProc><nDFe>1</nDFe>"
           "<pedRegEvento versao=\"1.00\"><infPedReg Id=\"PRE" + chave + codigo + "001\"><tpAmb>1</tpAmb>"
           "<verAplic>1.0</verAplic><dhEvento>2026-03-06T09:00:00-03:00</dhEvento><CNPJAutor>11222333000181</CNPJAutor>"
           "<chNFSe>" + chave + "</chNFSe><nPedRegEvento>1</nPedRegEvento><e" + codigo +
           "><xDesc>Cancelamento de NFS-e</xDesc><cMotivo>1</cMotivo><xMotivo>Erro na emissão</xMotivo></e" + codigo +
           "></infPedReg></pedRegEvento></infEvento></evento>";
}

}  // namespace dorvalen::fakes
