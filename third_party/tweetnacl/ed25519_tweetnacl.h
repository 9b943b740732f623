/* Ed25519 (RFC 8032) from TweetNaCl, trimmed to what an update check needs:
 * checking a signature, plus making keys and signatures for tests. Public
 * domain; see README.md beside this file. */
#ifndef TIDYHAWK_ED25519_TWEETNACL_H
#define TIDYHAWK_ED25519_TWEETNACL_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when sig (64 bytes) is a valid Ed25519 signature of msg (len bytes)
 * under the public key pk (32 bytes); -1 otherwise, including a signature
 * whose S is not below the group order and a key that is not a point of the
 * curve. */
int tweetnacl_ed25519_verify(const unsigned char *sig, const unsigned char *msg, unsigned long long len,
                             const unsigned char *pk);

/* The public key (32 bytes) of a 32-byte private key (RFC 8032's seed). */
void tweetnacl_ed25519_public_key(unsigned char *pk, const unsigned char *seed);

/* The signature (64 bytes) of msg by a 32-byte private key. 0, or -1 when
 * memory runs out. */
int tweetnacl_ed25519_sign(unsigned char *sig, const unsigned char *msg, unsigned long long len,
                           const unsigned char *seed);

#ifdef __cplusplus
}
#endif

#endif
