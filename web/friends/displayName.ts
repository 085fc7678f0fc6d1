export { userDisplayName } from '../core/display';
