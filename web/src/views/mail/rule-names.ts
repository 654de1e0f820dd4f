// Names by which stored server rules are recognised. They are data, not
// texts: the same in every language, so that the settings and other
// programs know a blocked-sender rule whichever language created it.

/** The name of a blocked-sender rule: this prefix and the blocked address. */
export const BLOCK_RULE_PREFIX = "Blockiert: ";
