// The drag reference of a mail: what the mail list puts on a drag and the
// frame's rail reads when a mail is dropped on one of its items.

export const MAIL_REF_TYPE = "application/x-quelmar-mail-ref";

export type MailRef = { id: string; subject: string; own: boolean };
