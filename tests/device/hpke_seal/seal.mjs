// Seals items with @hpke/core (single-shot Seal, base mode, DHKEM(P-256,
// HKDF-SHA256), HKDF-SHA256, AES-256-GCM, no associated data).
// Usage: node seal.mjs <recipient public point, hex> <info text> <plaintext hex>...
// Prints one line "<enc hex> <ciphertext hex>" per plaintext.
import { Aes256Gcm, CipherSuite, DhkemP256HkdfSha256, HkdfSha256 } from "@hpke/core";

const [publicHex, info, ...plaintexts] = process.argv.slice(2);
const fromHex = (hex) => Uint8Array.from(Buffer.from(hex, "hex"));
const toHex = (buffer) => Buffer.from(new Uint8Array(buffer)).toString("hex");

const suite = new CipherSuite({ kem: new DhkemP256HkdfSha256(), kdf: new HkdfSha256(), aead: new Aes256Gcm() });
const recipientPublicKey = await suite.kem.deserializePublicKey(fromHex(publicHex));
for (const plaintext of plaintexts) {
  const { enc, ct } = await suite.seal(
    { recipientPublicKey, info: new TextEncoder().encode(info) },
    fromHex(plaintext === "-" ? "" : plaintext),
  );
  console.log(`${toHex(enc)} ${toHex(ct)}`);
}
