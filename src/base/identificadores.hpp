#pragma once
// Federal tax ids (CNPJ and CPF) and access keys of fiscal documents.
//
// Since July 2026 the Receita Federal issues CNPJs of 12 characters from
// 0-9 and A-Z (8 of the root, 4 of the establishment) followed by two numeric
// check digits; older CNPJs are the numeric case of the same rule. The check
// digits are modulo 11 over each character's ASCII code minus 48 (digits keep
// their value, 'A' is 17, 'Z' is 42). CPF stays 11 digits. The access keys of
// NF-e and CT-e (44 characters) and of the national NFS-e (50) carry the
// issuer's CNPJ as it is, letters included, and their check digit follows the
// same character values.
//
// An identifier is never a digit string: everything that reads, compares,
// stores, shows or sends one goes through these types. `normalizar` is the
// form of the edge (the mask's dots, slash, hyphen and blanks dropped, letters
// upper-cased); `ler` also checks it and says in Portuguese what is wrong.
// Documents that arrive are filed under their normalised ids as they came (a
// wrong check digit in a received document is the issuer's, not ours to drop);
// what a user types is checked with `ler`.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dorvalen {

// `s` with the mask's characters (".", "/", "-", and white space) dropped and
// the ASCII letters upper-cased; every other character is kept, so a check
// still sees it.
std::string normalizar_identificador(std::string_view s);

// The value of one character of a CNPJ or a key in its check digits: its
// ASCII code minus 48 ('0'-'9' -> 0-9, 'A'-'Z' -> 17-42).
int valor_no_digito(char c);

// A CNPJ (14 characters, numeric or with letters) or a CPF (11 digits),
// normalised and checked.
class IdFiscal {
public:
    // `texto` read in any case, with or without the mask. Empty with `erro`
    // (when given) holding the Portuguese reason when it is not a CNPJ or CPF
    // with the right check digits.
    static std::optional<IdFiscal> ler(std::string_view texto, std::string* erro = nullptr);
    // The normalised form of `texto`, unchecked: what a document or a stored
    // record holds, minus the mask.
    static std::string normalizar(std::string_view texto) { return normalizar_identificador(texto); }
    // `normalizar(texto)` when it has the shape of a CNPJ or CPF (14 characters
    // with the letters in their places, or 11 digits), whatever its check
    // digits; empty otherwise.
    static std::string com_forma_valida(std::string_view texto);
    // The check digits the first 12 characters of a CNPJ (or the first 9
    // digits of a CPF) call for.
    static std::string digitos_verificadores(std::string_view base);

    const std::string& texto() const { return texto_; }
    bool cnpj() const { return texto_.size() == 14; }
    bool cpf() const { return texto_.size() == 11; }
    // "12.ABC.345/01DE-35" or "123.456.789-09".
    std::string mascara() const;

    friend bool operator==(const IdFiscal&, const IdFiscal&) = default;

private:
    explicit IdFiscal(std::string t) : texto_(std::move(t)) {}
    std::string texto_;
};

// The key a record is kept under for the CNPJ or CPF `texto`: its normalised
// form when it has the shape of one (`IdFiscal::com_forma_valida`), else its
// ASCII digits, as every key was kept before CNPJs had letters (so any text
// gives letters and digits only, safe in a file name or a request).
std::string documento_ou_digitos(std::string_view texto);

// The mask of a CNPJ or CPF for display ("12.ABC.345/01DE-35",
// "123.456.789-09"); any other text comes back as it was given.
std::string mascarar_documento(std::string_view texto);

// An access key: 44 characters (NF-e, CT-e and the other DF-e of the same
// layout) or 50 (national NFS-e), with the issuer's CNPJ where the layout
// puts it.
class ChaveAcesso {
public:
    // `texto` read in any case, blanks and a leading "NFe"/"CTe"/"NFS" prefix
    // dropped. Empty with `erro` holding the Portuguese reason when it is not
    // a key with the right check digit.
    static std::optional<ChaveAcesso> ler(std::string_view texto, std::string* erro = nullptr);
    // The key inside a document's "Id" attribute or any text that holds one:
    // the letters before the first digit dropped ("NFe", "CTe", "NFS"), the
    // rest normalised; unchecked.
    static std::string normalizar(std::string_view texto);
    // The check digit the first 43 (or 49) characters of a key call for.
    static char digito_verificador(std::string_view sem_dv);
    // True when every character is 0-9 or A-Z, the length is 44 or 50, letters
    // stand only where the issuer's CNPJ does (its first 12 characters), and
    // the check digit is right.
    static bool valida(std::string_view normalizada);

    const std::string& texto() const { return texto_; }
    // The issuer's federal registration inside the key (14 characters; a CPF
    // shows as "000" and its 11 digits).
    std::string inscricao_emitente() const;
    // The key in groups of four separated by a blank, as the sheets print it.
    std::string em_grupos() const;

    friend bool operator==(const ChaveAcesso&, const ChaveAcesso&) = default;

private:
    explicit ChaveAcesso(std::string t) : texto_(std::move(t)) {}
    std::string texto_;
};

// `texto` in groups of four characters separated by a blank.
std::string em_grupos_de_quatro(std::string_view texto);

// The form an identifier took in stores written before CNPJs had letters: its
// letters dropped. Equal to `normalizado` for a numeric one.
std::string forma_antiga_so_digitos(std::string_view normalizado);

}  // namespace dorvalen
