// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Windows network tests' side of tests/support/netns-run.sh: the servers' ports and
// folders from the environment, the test authority in the user's "Root" store, files by their
// Unix path (Wine's drive Z: is the root of the Unix tree).
#include <winsock2.h>

#include <windows.h>

#include <wincrypt.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace winnet {

inline std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

inline int PortOf(const char* name) {
    const std::string text = Env(name);
    return text.empty() ? 0 : std::atoi(text.c_str());
}

// A file by its Unix path, read whole; empty when missing.
inline std::string ReadUnixFile(const std::string& unixPath) {
    std::ifstream in("Z:" + unixPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::string Cert(const std::string& name) {
    return ReadUnixFile(Env("KUVERTIX_CERTS") + "/" + name);
}

// A certificate context from PEM text (null when it can't be read); free it with
// CertFreeCertificateContext.
inline const CERT_CONTEXT* CertFromPem(const std::string& pem) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return nullptr;
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                              nullptr, nullptr))
        return nullptr;
    return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                        reinterpret_cast<const BYTE*>(der.data()), size);
}

inline HCERTSTORE UserRoots() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
}

// Adds the authority (PEM) to the current user's trusted roots.
inline bool TrustAuthority(const std::string& pem) {
    const CERT_CONTEXT* ca = CertFromPem(pem);
    HCERTSTORE root = UserRoots();
    const bool ok =
        ca && root &&
        CertAddCertificateContextToStore(root, ca, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (root)
        CertCloseStore(root, 0);
    if (ca)
        CertFreeCertificateContext(ca);
    return ok;
}

// Takes it out again, so that the prefix's store does not fill up run by run.
inline void ForgetAuthority(const std::string& pem) {
    const CERT_CONTEXT* ca = CertFromPem(pem);
    HCERTSTORE root = UserRoots();
    if (ca && root) {
        if (const CERT_CONTEXT* kept = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0,
                                                                  CERT_FIND_EXISTING, ca, nullptr))
            CertDeleteCertificateFromStore(kept);
    }
    if (root)
        CertCloseStore(root, 0);
    if (ca)
        CertFreeCertificateContext(ca);
}

} // namespace winnet
