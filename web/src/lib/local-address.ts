// Reading an address that the page holds itself (a data: or blob: address,
// such as a pasted picture) into its bytes. No server is asked.

/** The bytes behind a data: or blob: address; fails for any other address. */
export async function readLocalAddress(address: string): Promise<Blob> {
  if (!address.startsWith("data:") && !address.startsWith("blob:")) throw new Error("no local address");
  return (await fetch(address)).blob();
}
