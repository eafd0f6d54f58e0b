#include "pkcs11-addon/mechanism.h"

#include <algorithm>
#include <cstring>

#include "pkcs11-addon/constants.h"
#include "pkcs11-addon/values.h"

namespace kolvarine::pkcs11addon {

// The records must have the standard's LP64 layout; modules read them raw.
static_assert(sizeof(CK_MECHANISM) == 24);
static_assert(sizeof(CK_AES_CBC_ENCRYPT_DATA_PARAMS) == 32);
static_assert(sizeof(CK_AES_CCM_PARAMS) == 48);
static_assert(sizeof(CK_AES_GCM_PARAMS) == 48);
static_assert(sizeof(CK_RSA_PKCS_OAEP_PARAMS) == 40);
static_assert(sizeof(CK_RSA_PKCS_PSS_PARAMS) == 24);
static_assert(sizeof(CK_ECDH1_DERIVE_PARAMS) == 40);
static_assert(sizeof(CK_ECDH2_DERIVE_PARAMS) == 72);
static_assert(sizeof(CK_ECMQV_DERIVE_PARAMS) == 80);
static_assert(sizeof(CK_X9_42_DH1_DERIVE_PARAMS) == 40);
static_assert(sizeof(CK_X9_42_DH2_DERIVE_PARAMS) == 72);
static_assert(sizeof(CK_X9_42_MQV_DERIVE_PARAMS) == 80);
static_assert(sizeof(CK_KEA_DERIVE_PARAMS) == 48);
static_assert(sizeof(CK_RC2_CBC_PARAMS) == 16);
static_assert(sizeof(CK_RC2_MAC_GENERAL_PARAMS) == 16);
static_assert(sizeof(CK_RC5_PARAMS) == 16);
static_assert(sizeof(CK_RC5_CBC_PARAMS) == 32);
static_assert(sizeof(CK_RC5_MAC_GENERAL_PARAMS) == 24);
static_assert(sizeof(CK_DES_CBC_ENCRYPT_DATA_PARAMS) == 24);
static_assert(sizeof(CK_SKIPJACK_PRIVATE_WRAP_PARAMS) == 88);
static_assert(sizeof(CK_SKIPJACK_RELAYX_PARAMS) == 112);
static_assert(sizeof(CK_PBE_PARAMS) == 48);
static_assert(sizeof(CK_KEY_WRAP_SET_OAEP_PARAMS) == 24);
static_assert(sizeof(CK_GCM_PARAMS) == 48);
static_assert(sizeof(CK_CCM_PARAMS) == 48);
static_assert(sizeof(CK_GOSTR3410_DERIVE_PARAMS) == 40);
static_assert(sizeof(CK_GOSTR3410_KEY_WRAP_PARAMS) == 40);

namespace {

void Wipe(std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

// Bytes of a Buffer property, copied when read and valid while the Reader
// that read them lives.
struct Bytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
  napi_value buffer = nullptr;
};

// Reads the properties of one parameter Object, in order, stopping at the
// first failure with the message that names the property and the record.
class Reader {
 public:
  Reader(napi_env env, napi_value object, const char* record)
      : env_(env), object_(object), record_(record) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    for (auto& copy : copies_) Wipe(*copy);
  }

  bool has_property(const char* name) { return !IsMissing(env_, GetProperty(env_, object_, name)); }

  bool read_property_ulong(const char* name, CK_ULONG& out, bool optional = false) {
    napi_value v = GetProperty(env_, object_, name);
    if (optional && IsMissing(env_, v)) {
      out = 0;
      return true;
    }
    if (TypeOf(env_, v) != napi_number) return Fail(name, "Number");
    double d = 0;
    napi_get_value_double(env_, v, &d);
    out = ToUint64(d);
    return true;
  }

  bool read_property_bytes(const char* name, Bytes& out, bool optional = false) {
    napi_value v = GetProperty(env_, object_, name);
    if (optional && IsMissing(env_, v)) {
      out = Bytes{};
      return true;
    }
    if (!IsBuffer(env_, v)) return Fail(name, "Buffer");
    void* p = nullptr;
    size_t n = 0;
    napi_get_buffer_info(env_, v, &p, &n);
    // A later property's getter may detach this Buffer and free its memory.
    const auto* data = static_cast<const uint8_t*>(p);
    copies_.push_back(std::make_unique<std::vector<uint8_t>>(data, data + n));
    out = Bytes{copies_.back()->data(), n, v};
    return true;
  }

  bool read_property_handle(const char* name, CK_OBJECT_HANDLE& out) {
    Bytes b;
    if (!read_property_bytes(name, b) || b.size != sizeof(CK_ULONG)) return Fail(name, "Buffer");
    std::memcpy(&out, b.data, sizeof out);
    return true;
  }

  bool read_property_bool(const char* name, CK_BBOOL& out, bool optional = false) {
    napi_value v = GetProperty(env_, object_, name);
    if (optional && IsMissing(env_, v)) {
      out = CK_FALSE;
      return true;
    }
    if (TypeOf(env_, v) != napi_boolean) return Fail(name, "Boolean");
    bool b = false;
    napi_get_value_bool(env_, v, &b);
    out = b ? CK_TRUE : CK_FALSE;
    return true;
  }

  bool read_property_byte(const char* name, CK_BYTE& out, bool optional = false) {
    napi_value v = GetProperty(env_, object_, name);
    if (optional && IsMissing(env_, v)) {
      out = 0;
      return true;
    }
    if (TypeOf(env_, v) != napi_number) return Fail(name, "Number");
    double d = 0;
    napi_get_value_double(env_, v, &d);
    uint32_t n = ToUint32(d);
    if (n > 255) return Fail(name, "Number");
    out = static_cast<CK_BYTE>(n);
    return true;
  }

  bool Fail(const char* name, const char* kind) {
    ThrowTypeError(env_, "Property '%s' of %s mechanism parameter should be %s", name, record_,
                   kind);
    return false;
  }

  bool FailLength(const char* name, size_t length) {
    ThrowTypeError(env_, "Property '%s' of %s mechanism parameter should be a Buffer of length %lu",
                   name, record_, static_cast<unsigned long>(length));
    return false;
  }

  const char* record() const { return record_; }
  napi_env env() const { return env_; }

 private:
  napi_env env_;
  napi_value object_;
  const char* record_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> copies_;
};

// A kept copy of `b` for a record's pointer field; its size goes into the
// paired length field.
template <typename Length>
CK_BYTE_PTR KeepBytes(MechanismWrapper& w, const Bytes& b, Length& length) {
  length = b.size;
  return w.Keep(b.data, b.size);
}

template <typename Record>
bool Finish(MechanismWrapper& w, const Record& record) {
  w.SetParameter(&record, sizeof record);
  return true;
}

bool get_params_aes_cbc(Reader& r, MechanismWrapper& w) {
  Bytes iv, data;
  if (!r.read_property_bytes("iv", iv) || !r.read_property_bytes("data", data, true)) return false;
  if (iv.size != 16) return r.FailLength("iv", 16);
  CK_AES_CBC_ENCRYPT_DATA_PARAMS p{};
  std::memcpy(p.iv, iv.data, 16);
  p.pData = KeepBytes(w, data, p.length);
  return Finish(w, p);
}

template <typename Record>
bool ReadCcm(Reader& r, MechanismWrapper& w) {
  CK_ULONG data_length = 0, mac_length = 0;
  Bytes nonce, aad;
  if (!r.read_property_ulong("dataLength", data_length) ||
      !r.read_property_bytes("nonce", nonce, true) || !r.read_property_bytes("aad", aad, true) ||
      !r.read_property_ulong("macLength", mac_length, true)) {
    return false;
  }
  Record p{};
  p.ulDataLen = data_length;
  p.pNonce = KeepBytes(w, nonce, p.ulNonceLen);
  p.pAAD = KeepBytes(w, aad, p.ulAADLen);
  p.ulMACLen = mac_length;
  return Finish(w, p);
}

// GCM records; `kWithIvBits` says whether `ivBits` is read (it is 0 otherwise).
template <typename Record, bool kWithIvBits>
bool ReadGcm(Reader& r, MechanismWrapper& w) {
  Bytes iv, aad;
  CK_ULONG iv_bits = 0, tag_bits = 0;
  if (!r.read_property_bytes("iv", iv)) return false;
  if (kWithIvBits && !r.read_property_ulong("ivBits", iv_bits)) return false;
  if (!r.read_property_bytes("aad", aad, true) || !r.read_property_ulong("tagBits", tag_bits, true))
    return false;
  Record p{};
  p.pIv = KeepBytes(w, iv, p.ulIvLen);
  p.ulIvBits = iv_bits;
  p.pAAD = KeepBytes(w, aad, p.ulAADLen);
  p.ulTagBits = tag_bits;
  return Finish(w, p);
}

bool get_params_rsa_oaep(Reader& r, MechanismWrapper& w) {
  CK_RSA_PKCS_OAEP_PARAMS p{};
  Bytes source;
  if (!r.read_property_ulong("hashAlg", p.hashAlg) || !r.read_property_ulong("mgf", p.mgf) ||
      !r.read_property_ulong("source", p.source) ||
      !r.read_property_bytes("sourceData", source, true)) {
    return false;
  }
  p.pSourceData = KeepBytes(w, source, p.ulSourceDataLen);
  return Finish(w, p);
}

bool get_params_rsa_pss(Reader& r, MechanismWrapper& w) {
  CK_RSA_PKCS_PSS_PARAMS p{};
  if (!r.read_property_ulong("hashAlg", p.hashAlg) || !r.read_property_ulong("mgf", p.mgf) ||
      !r.read_property_ulong("saltLen", p.sLen)) {
    return false;
  }
  return Finish(w, p);
}

bool get_params_ec_dh(Reader& r, MechanismWrapper& w) {
  CK_ECDH1_DERIVE_PARAMS p{};
  Bytes public_data, shared;
  if (!r.read_property_ulong("kdf", p.kdf) || !r.read_property_bytes("publicData", public_data) ||
      !r.read_property_bytes("sharedData", shared, true)) {
    return false;
  }
  p.pSharedData = KeepBytes(w, shared, p.ulSharedDataLen);
  p.pPublicData = KeepBytes(w, public_data, p.ulPublicDataLen);
  return Finish(w, p);
}

// ECDH2/ECMQV and X9.42 DH2/MQV share one shape; the optional leading Buffer
// is "sharedData" in the EC records and "otherInfo" in the X9.42 ones.
template <typename Record, bool kWithPublicKey>
bool ReadTwoParty(Reader& r, MechanismWrapper& w) {
  Record p{};
  const char* first = "otherInfo";
  if constexpr (requires { p.pSharedData; }) first = "sharedData";
  Bytes lead, public_data, public_data2;
  CK_ULONG private_length = 0;
  CK_OBJECT_HANDLE private_data = 0;
  if (!r.read_property_ulong("kdf", p.kdf) || !r.read_property_bytes(first, lead, true) ||
      !r.read_property_bytes("publicData", public_data) ||
      !r.read_property_ulong("privateDataLen", private_length) ||
      !r.read_property_handle("privateData", private_data) ||
      !r.read_property_bytes("publicData2", public_data2, true)) {
    return false;
  }
  if constexpr (kWithPublicKey) {
    if (!r.read_property_handle("publicKey", p.publicKey)) return false;
  }
  if constexpr (requires { p.pSharedData; }) {
    p.pSharedData = KeepBytes(w, lead, p.ulSharedDataLen);
  } else {
    p.pOtherInfo = KeepBytes(w, lead, p.ulOtherInfoLen);
  }
  p.pPublicData = KeepBytes(w, public_data, p.ulPublicDataLen);
  p.ulPrivateDataLen = private_length;
  p.hPrivateData = private_data;
  p.pPublicData2 = KeepBytes(w, public_data2, p.ulPublicDataLen2);
  return Finish(w, p);
}

bool get_params_x9_42_dh1_derive(Reader& r, MechanismWrapper& w) {
  CK_X9_42_DH1_DERIVE_PARAMS p{};
  Bytes other, public_data;
  if (!r.read_property_ulong("kdf", p.kdf) || !r.read_property_bytes("otherInfo", other, true) ||
      !r.read_property_bytes("publicData", public_data)) {
    return false;
  }
  p.pOtherInfo = KeepBytes(w, other, p.ulOtherInfoLen);
  p.pPublicData = KeepBytes(w, public_data, p.ulPublicDataLen);
  return Finish(w, p);
}

bool get_params_kea_derive(Reader& r, MechanismWrapper& w) {
  CK_KEA_DERIVE_PARAMS p{};
  Bytes a, b, public_data;
  if (!r.read_property_bool("isSender", p.isSender, true) || !r.read_property_bytes("randomA", a) ||
      !r.read_property_bytes("randomB", b) || !r.read_property_bytes("publicData", public_data)) {
    return false;
  }
  if (a.size != b.size) {
    ThrowTypeError(r.env(),
                   "Property 'randomA' and 'randomB' of %s mechanism parameter should be Buffers "
                   "of equal length",
                   r.record());
    return false;
  }
  p.pRandomA = KeepBytes(w, a, p.ulRandomLen);
  p.pRandomB = w.Keep(b.data, b.size);
  p.pPublicData = KeepBytes(w, public_data, p.ulPublicDataLen);
  return Finish(w, p);
}

bool get_params_rc2_cbc(Reader& r, MechanismWrapper& w) {
  CK_RC2_CBC_PARAMS p{};
  Bytes iv;
  if (!r.read_property_ulong("effectiveBits", p.ulEffectiveBits) ||
      !r.read_property_bytes("iv", iv))
    return false;
  if (iv.size != 8) return r.FailLength("iv", 8);
  std::memcpy(p.iv, iv.data, 8);
  return Finish(w, p);
}

bool get_params_rc2_mac_general(Reader& r, MechanismWrapper& w) {
  CK_RC2_MAC_GENERAL_PARAMS p{};
  if (!r.read_property_ulong("effectiveBits", p.ulEffectiveBits) ||
      !r.read_property_ulong("macLength", p.ulMacLength)) {
    return false;
  }
  return Finish(w, p);
}

bool get_params_rc5(Reader& r, MechanismWrapper& w) {
  CK_RC5_PARAMS p{};
  if (!r.read_property_ulong("wordSize", p.ulWordsize) ||
      !r.read_property_ulong("rounds", p.ulRounds))
    return false;
  return Finish(w, p);
}

bool get_params_rc5_cbc(Reader& r, MechanismWrapper& w) {
  CK_RC5_CBC_PARAMS p{};
  Bytes iv;
  if (!r.read_property_ulong("wordSize", p.ulWordsize) ||
      !r.read_property_ulong("rounds", p.ulRounds) || !r.read_property_bytes("iv", iv)) {
    return false;
  }
  p.pIv = KeepBytes(w, iv, p.ulIvLen);
  return Finish(w, p);
}

bool get_params_rc5_mac_general(Reader& r, MechanismWrapper& w) {
  CK_RC5_MAC_GENERAL_PARAMS p{};
  if (!r.read_property_ulong("wordSize", p.ulWordsize) ||
      !r.read_property_ulong("rounds", p.ulRounds) ||
      !r.read_property_ulong("macLength", p.ulMacLength)) {
    return false;
  }
  return Finish(w, p);
}

bool get_params_des_cbc_encrypt_data(Reader& r, MechanismWrapper& w) {
  CK_DES_CBC_ENCRYPT_DATA_PARAMS p{};
  Bytes iv, data;
  if (!r.read_property_bytes("iv", iv)) return false;
  if (iv.size != 8) return r.FailLength("iv", 8);
  if (!r.read_property_bytes("data", data, true)) return false;
  std::memcpy(p.iv, iv.data, 8);
  p.pData = KeepBytes(w, data, p.length);
  return Finish(w, p);
}

bool get_params_skipjack_private_wrap(Reader& r, MechanismWrapper& w) {
  Bytes password, public_data, prime_p, base_g, subprime_q, random_a;
  if (!r.read_property_bytes("password", password) ||
      !r.read_property_bytes("publicData", public_data) ||
      !r.read_property_bytes("primeP", prime_p) || !r.read_property_bytes("baseG", base_g) ||
      !r.read_property_bytes("subprimeQ", subprime_q) ||
      !r.read_property_bytes("randomA", random_a)) {
    return false;
  }
  // p and g share one length; both copies get it, the shorter zero-filled, so
  // that a module never reads past either.
  size_t p_and_g = std::max(prime_p.size, base_g.size);
  CK_SKIPJACK_PRIVATE_WRAP_PARAMS p{};
  p.pPassword = KeepBytes(w, password, p.ulPasswordLen);
  p.pPublicData = KeepBytes(w, public_data, p.ulPublicDataLen);
  p.ulPAndGLen = p_and_g;
  p.ulQLen = subprime_q.size;
  p.pRandomA = KeepBytes(w, random_a, p.ulRandomLen);
  p.pPrimeP = w.Keep(prime_p.data, prime_p.size, p_and_g);
  p.pBaseG = w.Keep(base_g.data, base_g.size, p_and_g);
  p.pSubprimeQ = w.Keep(subprime_q.data, subprime_q.size);
  return Finish(w, p);
}

bool get_params_skipjack_relayx(Reader& r, MechanismWrapper& w) {
  const char* names[] = {"oldWrappedX", "oldPassword",   "oldPublicData", "oldRandomA",
                         "newPassword", "newPublicData", "newRandomA"};
  Bytes b[7];
  for (int i = 0; i < 7; ++i) {
    if (!r.read_property_bytes(names[i], b[i])) return false;
  }
  CK_SKIPJACK_RELAYX_PARAMS p{};
  p.pOldWrappedX = KeepBytes(w, b[0], p.ulOldWrappedXLen);
  p.pOldPassword = KeepBytes(w, b[1], p.ulOldPasswordLen);
  p.pOldPublicData = KeepBytes(w, b[2], p.ulOldPublicDataLen);
  p.pOldRandomA = KeepBytes(w, b[3], p.ulOldRandomLen);
  p.pNewPassword = KeepBytes(w, b[4], p.ulNewPasswordLen);
  p.pNewPublicData = KeepBytes(w, b[5], p.ulNewPublicDataLen);
  p.pNewRandomA = KeepBytes(w, b[6], p.ulNewRandomLen);
  return Finish(w, p);
}

bool get_params_pbe(Reader& r, MechanismWrapper& w) {
  CK_PBE_PARAMS p{};
  Bytes iv, password, salt;
  if (!r.read_property_bytes("initVector", iv) || !r.read_property_bytes("password", password) ||
      !r.read_property_bytes("salt", salt) || !r.read_property_ulong("iteration", p.ulIteration)) {
    return false;
  }
  // The module writes an 8-byte initialisation vector here: the copy has room
  // for it, and it is copied back into the caller's Buffer afterwards.
  p.pInitVector = w.Keep(iv.data, iv.size, 8);
  w.AddWriteBack(r.env(), iv.buffer, p.pInitVector, iv.size);
  p.pPassword = KeepBytes(w, password, p.ulPasswordLen);
  p.pSalt = KeepBytes(w, salt, p.ulSaltLen);
  return Finish(w, p);
}

bool get_params_key_wrap_set_oaep(Reader& r, MechanismWrapper& w) {
  CK_KEY_WRAP_SET_OAEP_PARAMS p{};
  Bytes x;
  if (!r.read_property_byte("bc", p.bBC, true) || !r.read_property_bytes("x", x, true))
    return false;
  p.pX = KeepBytes(w, x, p.ulXLen);
  return Finish(w, p);
}

bool get_params_gost_r3410_derive(Reader& r, MechanismWrapper& w) {
  CK_GOSTR3410_DERIVE_PARAMS p{};
  Bytes public_data, ukm;
  if (!r.read_property_ulong("kdf", p.kdf) || !r.read_property_bytes("publicData", public_data) ||
      !r.read_property_bytes("ukm", ukm, true)) {
    return false;
  }
  p.pPublicData = KeepBytes(w, public_data, p.ulPublicDataLen);
  p.pUKM = KeepBytes(w, ukm, p.ulUKMLen);
  return Finish(w, p);
}

bool get_params_gost_r3410_key_wrap(Reader& r, MechanismWrapper& w) {
  CK_GOSTR3410_KEY_WRAP_PARAMS p{};
  Bytes oid, ukm;
  if (!r.read_property_bytes("wrapOID", oid) || !r.read_property_bytes("ukm", ukm, true) ||
      !r.read_property_handle("key", p.hKey)) {
    return false;
  }
  p.pWrapOID = KeepBytes(w, oid, p.ulWrapOIDLen);
  p.pUKM = KeepBytes(w, ukm, p.ulUKMLen);
  return Finish(w, p);
}

// Each parameter kind: the record it fills, as the TypeError messages name it,
// and the function that reads it.
struct ParameterKind {
  uint32_t kind;
  const char* record;
  bool (*read)(Reader& r, MechanismWrapper& w);
};

constexpr ParameterKind kParameterKinds[] = {
    {CK_PARAMS_AES_CBC, "CK_AES_CBC_ENCRYPT_DATA_PARAMS", get_params_aes_cbc},
    {CK_PARAMS_AES_CCM, "CK_AES_CCM_PARAMS", ReadCcm<CK_AES_CCM_PARAMS>},
    {CK_PARAMS_AES_GCM, "CK_AES_GCM_PARAMS", ReadGcm<CK_AES_GCM_PARAMS, false>},
    {CK_PARAMS_RSA_OAEP, "CK_RSA_PKCS_OAEP_PARAMS", get_params_rsa_oaep},
    {CK_PARAMS_RSA_PSS, "CK_RSA_PKCS_PSS_PARAMS", get_params_rsa_pss},
    {CK_PARAMS_EC_DH, "CK_ECDH1_DERIVE_PARAMS", get_params_ec_dh},
    {CK_PARAMS_AES_GCM_v240, "CK_AES_GCM_240_PARAMS", ReadGcm<CK_GCM_PARAMS, true>},
    {CK_PARAMS_ECDH2_DERIVE, "CK_ECDH2_DERIVE_PARAMS", ReadTwoParty<CK_ECDH2_DERIVE_PARAMS, false>},
    {CK_PARAMS_ECMQV_DERIVE, "CK_ECMQV_DERIVE_PARAMS", ReadTwoParty<CK_ECMQV_DERIVE_PARAMS, true>},
    {CK_PARAMS_X9_42_DH1_DERIVE, "CK_X9_42_DH1_DERIVE_PARAMS", get_params_x9_42_dh1_derive},
    {CK_PARAMS_X9_42_DH2_DERIVE, "CK_X9_42_DH2_DERIVE_PARAMS",
     ReadTwoParty<CK_X9_42_DH2_DERIVE_PARAMS, false>},
    {CK_PARAMS_X9_42_MQV_DERIVE, "CK_X9_42_MQV_DERIVE_PARAMS",
     ReadTwoParty<CK_X9_42_MQV_DERIVE_PARAMS, true>},
    {CK_PARAMS_KEA_DERIVE, "CK_KEA_DERIVE_PARAMS", get_params_kea_derive},
    {CK_PARAMS_RC2_CBC, "CK_RC2_CBC_PARAMS", get_params_rc2_cbc},
    {CK_PARAMS_RC2_MAC_GENERAL, "CK_RC2_MAC_GENERAL_PARAMS", get_params_rc2_mac_general},
    {CK_PARAMS_RC5, "CK_RC5_PARAMS", get_params_rc5},
    {CK_PARAMS_RC5_CBC, "CK_RC5_CBC_PARAMS", get_params_rc5_cbc},
    {CK_PARAMS_RC5_MAC_GENERAL, "CK_RC5_MAC_GENERAL_PARAMS", get_params_rc5_mac_general},
    {CK_PARAMS_DES_CBC_ENCRYPT_DATA, "CK_DES_CBC_ENCRYPT_DATA_PARAMS",
     get_params_des_cbc_encrypt_data},
    {CK_PARAMS_SKIPJACK_PRIVATE_WRAP, "CK_SKIPJACK_PRIVATE_WRAP_PARAMS",
     get_params_skipjack_private_wrap},
    {CK_PARAMS_SKIPJACK_RELAYX, "CK_SKIPJACK_RELAYX_PARAMS", get_params_skipjack_relayx},
    {CK_PARAMS_PBE, "CK_PBE_PARAMS", get_params_pbe},
    {CK_PARAMS_KEY_WRAP_SET_OAEP, "CK_KEY_WRAP_SET_OAEP_PARAMS", get_params_key_wrap_set_oaep},
    {CK_PARAMS_GCM, "CK_GCM_PARAMS", ReadGcm<CK_GCM_PARAMS, true>},
    {CK_PARAMS_CCM, "CK_CCM_PARAMS", ReadCcm<CK_CCM_PARAMS>},
    {CK_PARAM_GOSTR3410_DERIVE, "CK_GOSTR3410_DERIVE_PARAMS", get_params_gost_r3410_derive},
    {CK_PARAM_GOSTR3410_KEY_WRAP, "CK_GOSTR3410_KEY_WRAP_PARAMS", get_params_gost_r3410_key_wrap},
};

bool BuildParameter(napi_env env, napi_value object, uint32_t kind, MechanismWrapper& w) {
  for (const ParameterKind& k : kParameterKinds) {
    if (k.kind != kind) continue;
    Reader r(env, object, k.record);
    return k.read(r, w);
  }
  return true;  // CK_PARAMS_BUFFER, CK_PARAMS_RC2 and unknown kinds: no parameter
}

}  // namespace

MechanismWrapper::~MechanismWrapper() {
  WriteBack();
  Wipe(parameter_);
  for (auto& k : kept_) Wipe(k);
}

void MechanismWrapper::SetParameter(const void* data, size_t size) {
  Wipe(parameter_);
  parameter_.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  mechanism_.pParameter = parameter_.empty() ? nullptr : parameter_.data();
  mechanism_.ulParameterLen = parameter_.size();
}

CK_BYTE_PTR MechanismWrapper::Keep(const uint8_t* data, size_t size, size_t min_size) {
  size_t n = std::max(size, min_size);
  if (n == 0) return nullptr;
  std::vector<uint8_t> copy(n, 0);
  if (size > 0) std::memcpy(copy.data(), data, size);
  kept_.push_back(std::move(copy));  // moving keeps each copy's address
  return kept_.back().data();
}

void MechanismWrapper::AddWriteBack(napi_env env, napi_value buffer, CK_BYTE_PTR copy,
                                    size_t size) {
  if (buffer == nullptr || copy == nullptr || size == 0) return;
  napi_ref ref = nullptr;
  if (napi_create_reference(env, buffer, 1, &ref) != napi_ok) return;
  env_ = env;
  write_back_.push_back(WriteBackEntry{ref, copy, size});
}

void MechanismWrapper::WriteBack() {
  for (const WriteBackEntry& e : write_back_) {
    napi_value buffer = nullptr;
    napi_get_reference_value(env_, e.buffer, &buffer);
    void* data = nullptr;
    size_t size = 0;
    // A Buffer detached meanwhile has no data and gets nothing.
    if (buffer != nullptr && napi_get_buffer_info(env_, buffer, &data, &size) == napi_ok &&
        data != nullptr) {
      std::memcpy(data, e.copy, std::min(size, e.size));
    }
    napi_delete_reference(env_, e.buffer);
  }
  write_back_.clear();
}

bool get_args_mechanism(const Args& args, size_t index, MechanismWrapper& wrapper) {
  napi_env env = args.env;
  if (index >= args.argc || index >= kMaxArgs) {
    ThrowTypeError(env, "Argument %lu is required", static_cast<unsigned long>(index));
    return false;
  }
  napi_value object = args.argv[index];
  if (TypeOf(env, object) != napi_object) {
    ThrowTypeError(env, "Argument %lu has wrong type. Should be an Object",
                   static_cast<unsigned long>(index));
    return false;
  }
  napi_value type = GetProperty(env, object, "mechanism");
  if (TypeOf(env, type) != napi_number) {
    ThrowTypeError(env, "Argument %lu has wrong type. Property 'mechanism' should be a Number",
                   static_cast<unsigned long>(index));
    return false;
  }
  napi_value parameter = GetProperty(env, object, "parameter");
  napi_valuetype kind = TypeOf(env, parameter);
  if (kind != napi_undefined && kind != napi_null && kind != napi_number && kind != napi_object) {
    ThrowTypeError(
        env, "Argument %lu has wrong type. Property 'parameter' should be an Object or Buffer",
        static_cast<unsigned long>(index));
    return false;
  }
  double d = 0;
  napi_get_value_double(env, type, &d);
  wrapper.SetType(ToUint32(d));
  if (kind == napi_number) {
    napi_get_value_double(env, parameter, &d);
    CK_ULONG v = ToUint32(d);
    wrapper.SetParameter(&v, sizeof v);
    return true;
  }
  if (kind != napi_object) return true;
  if (IsBuffer(env, parameter)) {
    void* p = nullptr;
    size_t n = 0;
    napi_get_buffer_info(env, parameter, &p, &n);
    wrapper.SetParameter(p, n);
    return true;
  }
  napi_value param_type = GetProperty(env, parameter, "type");
  if (TypeOf(env, param_type) != napi_number) {
    ThrowTypeError(env, "Argument %lu has wrong type. Property 'type' should be a Number",
                   static_cast<unsigned long>(index));
    return false;
  }
  napi_get_value_double(env, param_type, &d);
  return BuildParameter(env, parameter, ToUint32(d), wrapper);
}

}  // namespace kolvarine::pkcs11addon
