// The Socket.IO packet parser of the service: socket.io-parser's, with a bound on the arguments
// of one packet. Socket.IO spreads a packet's arguments into calls (its catch-all listeners, its
// dispatch), so tens of thousands of them overflow the stack outside every handler.
import { Decoder as PacketDecoder, Encoder, PacketType } from 'socket.io-parser';

/** Every event a client sends carries one payload object, and the service asks for no acknowledgement. */
export const MAX_PACKET_ARGS = 1;

function argumentCount(packet) {
  if (!Array.isArray(packet.data)) return 0;
  const isEvent = packet.type === PacketType.EVENT || packet.type === PacketType.BINARY_EVENT;
  return isEvent ? packet.data.length - 1 : packet.data.length;
}

export class Decoder extends PacketDecoder {
  decodeString(str) {
    const packet = super.decodeString(str);
    // Thrown like any malformed packet: Socket.IO drops it and closes that connection.
    if (argumentCount(packet) > MAX_PACKET_ARGS) throw new Error('too many arguments');
    return packet;
  }
}

// Socket.IO takes a parser's Encoder and Decoder; the Encoder is socket.io-parser's own.
export { Encoder };
