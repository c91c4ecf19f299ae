// The frames of the real-time channel: one protobuf `Envelope` per binary WebSocket message.
// The message types come from the generated module, which builds them from the embedded schema
// descriptor when it is first loaded.
import { create, fromBinary, toBinary } from "@bufbuild/protobuf";
import {
  AuthenticateSchema,
  EnvelopeSchema,
  TypingSchema,
  WebRtcSignalSchema,
  type Envelope,
} from "../gen/quorvin/v1/envelope_pb";

export type { Envelope };

/** Every frame carries this version, both ways. */
export const protocol_version = 1;

/** The bodies this client sends. */
export type OutgoingBody =
  | { case: "authenticate"; accessToken: string }
  | { case: "typing"; conversationId: string; userId: string; active: boolean }
  | {
      case: "webRtcSignal";
      conversationId: string;
      targetDeviceId: string;
      transferId: string;
      kind: string;
      payload: string;
    };

function body_message(body: OutgoingBody): Envelope["body"] {
  switch (body.case) {
    case "authenticate":
      return { case: "authenticate", value: create(AuthenticateSchema, { accessToken: body.accessToken }) };
    case "typing":
      return {
        case: "typing",
        value: create(TypingSchema, { conversationId: body.conversationId, userId: body.userId, active: body.active }),
      };
    case "webRtcSignal":
      // The service fills in the sender's device from the connection.
      return {
        case: "webRtcSignal",
        value: create(WebRtcSignalSchema, {
          conversationId: body.conversationId,
          targetDeviceId: body.targetDeviceId,
          senderDeviceId: "",
          transferId: body.transferId,
          kind: body.kind,
          payload: body.payload,
        }),
      };
  }
}

/** One outgoing frame: the body in an `Envelope` of the current protocol version. */
export function encode_envelope(body: OutgoingBody): Uint8Array {
  return toBinary(EnvelopeSchema, create(EnvelopeSchema, { protocolVersion: protocol_version, body: body_message(body) }));
}

/** Decodes one incoming frame; throws when the bytes are not a valid `Envelope`. */
export function decode_envelope(bytes: Uint8Array): Envelope {
  return fromBinary(EnvelopeSchema, bytes);
}
