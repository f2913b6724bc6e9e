// Answers and errors of the functions. Every error answer is a JSON object
// {"error": code, "message": text} with optional extra members.

export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly extra: Record<string, unknown> = {},
  ) {
    super(message);
  }
}

const JSON_HEADERS = { "Content-Type": "application/json; charset=utf-8" };

export function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: JSON_HEADERS });
}

export function errorResponse(error: HttpError): Response {
  return json(error.status, { error: error.code, message: error.message, ...error.extra });
}

// Runs a handler, turning an HttpError into its answer and anything else
// into a 500 without internals. Refuses other methods than POST.
export async function guarded(
  req: Request,
  name: string,
  handler: () => Promise<Response>,
): Promise<Response> {
  if (req.method !== "POST") {
    return errorResponse(new HttpError(405, "method_not_allowed", "Use POST."));
  }
  try {
    return await handler();
  } catch (e) {
    if (e instanceof HttpError) return errorResponse(e);
    console.error(`${name}: unexpected failure: ${e instanceof Error ? e.stack ?? e.message : String(e)}`);
    return errorResponse(new HttpError(500, "internal_error", "Erro interno do servidor."));
  } finally {
    // The body may be left unread by an early refusal; let it go.
    if (req.body && !req.bodyUsed) req.body.cancel().catch(() => {});
  }
}

// A member of the request: absent or null gives the fallback; anything but
// a string is a 400.
export function textMember(body: Record<string, unknown>, name: string, fallback: string, maxLength = 200): string {
  const value = body[name];
  if (value === undefined || value === null) return fallback;
  if (typeof value !== "string") {
    throw new HttpError(400, "invalid_request", `\`${name}\` deve ser um texto.`);
  }
  const trimmed = value.trim();
  if (trimmed.length > maxLength) {
    throw new HttpError(400, "invalid_request", `\`${name}\` é longo demais.`);
  }
  return trimmed === "" ? fallback : trimmed;
}

export function booleanMember(body: Record<string, unknown>, name: string, fallback: boolean): boolean {
  const value = body[name];
  if (value === undefined || value === null) return fallback;
  if (typeof value !== "boolean") {
    throw new HttpError(400, "invalid_request", `\`${name}\` deve ser verdadeiro ou falso.`);
  }
  return value;
}

export function metadataMember(body: Record<string, unknown>): Record<string, unknown> {
  const value = body.metadata;
  if (value === undefined || value === null) return {};
  if (typeof value !== "object" || Array.isArray(value)) {
    throw new HttpError(400, "invalid_request", "`metadata` deve ser um objeto.");
  }
  if (JSON.stringify(value).length > 4096) throw new HttpError(400, "invalid_request", "`metadata` é grande demais.");
  return value as Record<string, unknown>;
}

export function integerMember(body: Record<string, unknown>, name: string, fallback: number, min: number, max: number) {
  const value = body[name];
  if (value === undefined || value === null) return fallback;
  if (typeof value !== "number" || !Number.isInteger(value) || value < min || value > max) {
    throw new HttpError(400, "invalid_request", `\`${name}\` deve ser um inteiro de ${min} a ${max}.`);
  }
  return value;
}
